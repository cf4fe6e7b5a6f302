#include "platform/LoaderPages.h"

#include <cstdint>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kestro::platform {

namespace {

struct Table {
    std::uintptr_t address = 0;
    std::uintptr_t size = 0;
};

struct Tables {
    Table rela;
    Table plt;
    bool patchesCode = false;
};

// Where the object is loaded, as a pointer: its program headers lie in it, at their own offset
// from the base.
char *baseOf(const dl_phdr_info &object) {
    const std::uintptr_t headers = reinterpret_cast<std::uintptr_t>(object.dlpi_phdr);
    return const_cast<char *>(reinterpret_cast<const char *>(object.dlpi_phdr)) - (headers - object.dlpi_addr);
}

Tables tablesOf(const dl_phdr_info &object) {
    Tables t;
    const ElfW(Dyn) *dynamic = nullptr;
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        if (object.dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(baseOf(object) + object.dlpi_phdr[i].p_vaddr);
    }
    if (!dynamic)
        return t;
    for (const ElfW(Dyn) *d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_RELA:
            t.rela.address = d->d_un.d_ptr;
            break;
        case DT_RELASZ:
            t.rela.size = d->d_un.d_val;
            break;
        case DT_JMPREL:
            t.plt.address = d->d_un.d_ptr;
            break;
        case DT_PLTRELSZ:
            t.plt.size = d->d_un.d_val;
            break;
        case DT_TEXTREL:
            t.patchesCode = true;
            break;
        case DT_FLAGS:
            t.patchesCode = t.patchesCode || (d->d_un.d_val & DF_TEXTREL) != 0;
            break;
        default:
            break;
        }
    }
    // The loader turns these entries into addresses where the dynamic section is writable, and
    // leaves them as offsets from the object's base where it is not.
    for (Table *table : {&t.rela, &t.plt}) {
        if (table->address != 0 && table->address < object.dlpi_addr)
            table->address += object.dlpi_addr;
    }
    return t;
}

// The whole pages of `table` that lie in a segment the object maps read-only (never written, so
// the file holds exactly what is in memory), handed back.
std::uintptr_t release(const dl_phdr_info &object, const Table &table) {
    if (table.address == 0 || table.size == 0)
        return 0;
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = object.dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0)
            continue;
        const std::uintptr_t segmentBegin = object.dlpi_addr + segment.p_vaddr;
        const std::uintptr_t segmentEnd = segmentBegin + segment.p_memsz;
        if (table.address < segmentBegin || table.address + table.size > segmentEnd)
            continue;
        return std::uintptr_t(
            releaseWholePages(baseOf(object) + (table.address - object.dlpi_addr), qint64(table.size)));
    }
    return 0;
}

int visit(dl_phdr_info *object, std::size_t, void *released) {
    const Tables tables = tablesOf(*object);
    if (tables.patchesCode)
        return 0;
    *static_cast<qint64 *>(released) += qint64(release(*object, tables.rela) + release(*object, tables.plt));
    return 0;
}

} // namespace

qint64 releaseWholePages(const void *data, qint64 size) {
    if (!data || size <= 0)
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (address + page - 1) & ~(page - 1);
    const std::uintptr_t end = (address + std::uintptr_t(size)) & ~(page - 1);
    if (end <= begin)
        return 0;
    // The mapping is read-only: its pages are never written through this pointer.
    char *const first = const_cast<char *>(static_cast<const char *>(data)) + (begin - address);
    if (madvise(first, end - begin, MADV_DONTNEED) != 0)
        return 0;
    return qint64(end - begin);
}

qint64 releaseRelocationPages() {
    qint64 released = 0;
    dl_iterate_phdr(visit, &released);
    return released;
}

} // namespace kestro::platform
