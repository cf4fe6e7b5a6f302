#pragma once

// Finds what runs on the machine so the first run and the monitoring settings can offer it for
// watching: the names of the running Docker containers, and which well-known server programs
// appear in the process list. Free functions without state; nothing here touches AppState.
// Every command runs directly (no shell) and is awaited without blocking the GUI thread.

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace kestro::engine::stackdetect {

struct ContainerResult {
    bool ok = false; // the Docker tool ran and exited with status 0
    QStringList names;
};

struct StackResult {
    bool dockerOK = false;
    QStringList containers;
    QStringList processes;
};

// "nginx", "redis-server", "postgres", "mysqld", "caddy", "traefik", in this order.
const QStringList &knownServers();

// The Docker tools tried, in order: home + "/.docker/bin/docker", then the platform's candidates.
QStringList dockerCandidates();

// Runs `docker ps --format {{.Names}}` with only PATH and HOME in its environment; asks it to
// terminate when it has not finished after 4 s.
QCoro::Task<ContainerResult> dockerContainerNames();
QCoro::Task<ContainerResult> detectRunningContainers();

// Runs `ps aux` and matches the listing against the known servers.
QCoro::Task<QStringList> serverProcesses();

// Each known server name, in table order, that the lower-cased text contains.
QStringList matchKnownServers(const QString &text);

// Both detections at once against a timeout in seconds: returns what arrived when both have
// arrived or when the timeout passes, whichever is first, and only after both commands have
// ended. A negative or not-a-number timeout counts as 0; a huge one is capped.
QCoro::Task<StackResult> detectStack(double timeoutSeconds);

} // namespace kestro::engine::stackdetect
