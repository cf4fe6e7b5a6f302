#pragma once

#include <QtGlobal>

namespace kestro::platform {

// Gives back the pages of the loaded objects' relocation tables. The dynamic loader reads them
// while the program starts (the libraries are bound at load time), and never again; yet they stay
// resident for the whole run: several megabytes for Qt and the libraries beside it. They are
// read-only bytes of the objects' files, so nothing is lost: a later read (a lazily bound call)
// finds them in the file again. Objects whose code the loader had to patch are left alone.
// Returns how many bytes were handed back.
qint64 releaseRelocationPages();

// Gives back the whole pages inside [data, data + size), which must be read-only bytes mapped from
// a file (a loaded object's constants, say): a later read finds them in the file again. Returns
// how many bytes were handed back.
qint64 releaseWholePages(const void *data, qint64 size);

} // namespace kestro::platform
