/*
 * Walks an ELF file from its header to the section headers, then to the section name table, and
 * last to the section whose name matches. Each of these reads goes through one bounds-checked
 * helper, so offsets and sizes found in the file are compared with its size before memory is
 * allocated for them. Failures travel up to the caller through TRY.
 */
#include "kernel/elf_section.h"

#include "core/fd.h"

#include <ntsys/winerror.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace ntsys::kernel {

namespace {

Error bad_format(const char* what) {
    return Error::from_win32(ERROR_BAD_FORMAT, std::string("ELF: ") + what);
}

// Reads exactly length bytes at offset, after checking that they lie inside the file.
ErrorOr<std::string> read_range(int fd, std::uint64_t file_size, std::uint64_t offset, std::uint64_t length) {
    // Subtracts instead of adding, because offset + length could wrap around. In a 100-byte file
    // at offset 90, a length of 10 passes and 11 fails.
    if (offset > file_size || length > file_size - offset)
        return bad_format("range beyond the end of the file");
    std::string bytes(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got =
            ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // The range lay inside the file when its size was taken, so a read of zero bytes means
        // that the file has become shorter since.
        if (got <= 0)
            return got < 0 ? Error::from_errno("pread") : bad_format("file shrank while read");
        done += static_cast<size_t>(got);
    }
    return bytes;
}

ErrorOr<Elf64_Ehdr> read_header(int fd, std::uint64_t file_size) {
    auto bytes = TRY(read_range(fd, file_size, 0, sizeof(Elf64_Ehdr)));
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return bad_format("no ELF signature");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return bad_format("not a 64-bit little-endian file");
    // The entry size must match because the headers are later copied whole into Elf64_Shdr
    // objects. The index check makes sections[e_shstrndx] valid and also refuses a file with no
    // section headers, as any index is >= 0.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return bad_format("section headers are not usable");
    return header;
}

ErrorOr<std::vector<Elf64_Shdr>> read_section_headers(int fd, std::uint64_t file_size,
                                                      const Elf64_Ehdr& header) {
    auto bytes =
        TRY(read_range(fd, file_size, header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)));
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data(), bytes.size());
    return sections;
}

} // namespace

ErrorOr<std::optional<std::string>> read_elf_section(const std::string& path, std::string_view name) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return Error::from_errno("open " + path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return Error::from_errno("fstat " + path);
    // The bounds checks rest on st_size, which is a meaningful length for a regular file but not
    // for a pipe or device.
    if (!S_ISREG(status.st_mode))
        return bad_format("not a regular file");
    auto file_size = static_cast<std::uint64_t>(status.st_size);
    auto header = TRY(read_header(fd.get(), file_size));
    auto sections = TRY(read_section_headers(fd.get(), file_size, header));
    const auto& names_section = sections[header.e_shstrndx];
    auto names = TRY(read_range(fd.get(), file_size, names_section.sh_offset, names_section.sh_size));
    for (const auto& section : sections) {
        if (section.sh_name >= names.size())
            return bad_format("section name beyond the name table");
        // strnlen keeps a name table without a final zero from running past its end.
        const char* section_name = names.data() + section.sh_name;
        if (std::string_view(section_name, ::strnlen(section_name, names.size() - section.sh_name)) != name)
            continue;
        if (section.sh_type == SHT_NOBITS)
            return bad_format("section holds no bytes in the file");
        // The first section with the name wins. An empty one gives an empty string, distinct from
        // the empty optional returned when no name matches.
        return std::optional<std::string>(
            TRY(read_range(fd.get(), file_size, section.sh_offset, section.sh_size)));
    }
    return std::optional<std::string>();
}

} // namespace ntsys::kernel
