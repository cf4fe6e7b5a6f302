#include "ui/components/SecretClipboard.h"

#include "platform/Platform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace kestro::ui::clipboard {

void copySecret(const QString &text) {
    QClipboard *board = QGuiApplication::clipboard();
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QLatin1String(kPasswordManagerHint), QByteArray(kSecretHint));
    board->setMimeData(data); // the clipboard owns it
    // The clipboard outlives any view, so the clearing happens even when the copying view is gone.
    QTimer::singleShot(platform::seam().delays.secretClipboardClear, Qt::PreciseTimer, board, [board, text] {
        if (board->text() == text)
            board->clear();
    });
}

} // namespace kestro::ui::clipboard
