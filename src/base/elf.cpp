// ReadDependencies: the ELF header, the program headers, the dynamic segment and the string
// table it points to, each read with pread and bounded by the file's size.
#include "base/elf.hpp"

#include <elf.h>
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kivo::elf {

namespace {

// Tables larger than this are not a shared library's.
constexpr uint64_t kMostTableBytes = uint64_t{1} << 20;

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st{};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // `n` bytes at `offset`, all inside the file, or nothing.
  bool read(uint64_t offset, void* out, uint64_t n) const {
    if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// The file offset of the virtual address `addr` as the loadable segments map it.
std::optional<uint64_t> fileOffset(const std::vector<Elf64_Phdr>& segments, uint64_t addr) {
  for (const Elf64_Phdr& p : segments) {
    if (p.p_type == PT_LOAD && addr >= p.p_vaddr && addr - p.p_vaddr < p.p_filesz) {
      return p.p_offset + (addr - p.p_vaddr);
    }
  }
  return std::nullopt;
}

}  // namespace

Dependencies readDependencies(const std::string& path) {
  static_assert(__BYTE_ORDER == __LITTLE_ENDIAN, "the reader takes the file's numbers as they are");
  File f(path);
  Elf64_Ehdr h{};
  if (!f.read(0, &h, sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB ||
      h.e_phentsize != sizeof(Elf64_Phdr)) {
    return {};
  }
  if (uint64_t{h.e_phnum} * sizeof(Elf64_Phdr) > kMostTableBytes) return {};
  std::vector<Elf64_Phdr> segments(h.e_phnum);
  if (!f.read(h.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return {};

  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& p : segments) {
    if (p.p_type == PT_DYNAMIC) dynamic = &p;
  }
  if (dynamic == nullptr || dynamic->p_filesz > kMostTableBytes) return {};
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (!f.read(dynamic->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return {};

  Dependencies deps;
  std::vector<uint64_t> names;  // offsets into the string table
  std::optional<uint64_t> strtab;
  uint64_t strsz = 0;
  for (const Elf64_Dyn& d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
    if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    if (d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH) deps.ownSearchPath = true;
  }
  if (!strtab || strsz > kMostTableBytes) return {};
  std::optional<uint64_t> at = fileOffset(segments, *strtab);
  std::string table(strsz, '\0');
  if (!at || !f.read(*at, table.data(), table.size())) return {};
  for (uint64_t n : names) {
    if (n >= table.size()) return {};
    size_t end = table.find('\0', n);
    if (end == std::string::npos) return {};
    deps.needed.push_back(table.substr(n, end - n));
  }
  return deps;
}

}  // namespace kivo::elf
