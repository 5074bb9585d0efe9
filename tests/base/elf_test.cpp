// Reading a shared library's needs from its ELF file: against the dynamic linker's own view of
// every library this test program loaded, and against small objects built here, whole and
// broken.
#include "base/elf.hpp"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::elf {
namespace {

// What the dynamic linker read from each loaded library's dynamic section.
struct Loaded {
  std::string path;
  std::vector<std::string> needed;
  bool ownSearchPath = false;
};

// Callback of dl_iterate_phdr, called once for each loaded object, with `out` the vector to fill.
// It returns 0 on both paths, since any other value would end the walk early. An object without a
// dynamic segment adds no entry.
int collect(dl_phdr_info* info, size_t, void* out) {
  if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') return 0;  // the program, vdso
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_DYNAMIC) continue;
    // p_vaddr is relative to where the object was loaded, so the load address has to be added
    // before the table can be read in memory.
    const auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + p.p_vaddr);
    const char* strtab = nullptr;
    // The string table must be known before any name is read: a DT_NEEDED entry holds only an
    // offset into it and may come before DT_STRTAB.
    for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_STRTAB) {
        // Relocated in place by the dynamic linker, or not, depending on the platform.
        ElfW(Addr) a = d->d_un.d_ptr;
        // An address below the load address cannot lie inside the object, so it is still an
        // offset: with the object at 0x7f0000000000, 0x400 becomes 0x7f0000000400, while
        // 0x7f0000000400 is kept as it is.
        strtab = reinterpret_cast<const char*>(a < info->dlpi_addr ? a + info->dlpi_addr : a);
      }
    }
    Loaded l{info->dlpi_name, {}, false};
    for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_NEEDED) l.needed.emplace_back(strtab + d->d_un.d_val);
      if (d->d_tag == DT_RUNPATH || d->d_tag == DT_RPATH) l.ownSearchPath = true;
    }
    static_cast<std::vector<Loaded>*>(out)->push_back(std::move(l));
  }
  return 0;
}

TEST(ReadDependencies, AgreesWithTheDynamicLinkerOnEveryLoadedLibrary) {
  std::vector<Loaded> loaded;
  dl_iterate_phdr(collect, &loaded);
  ASSERT_GE(loaded.size(), 2u);  // the C library and its dynamic linker at least
  bool someNeedOthers = false;
  for (const Loaded& l : loaded) {
    SCOPED_TRACE(l.path);
    Dependencies got = readDependencies(l.path);
    EXPECT_EQ(got.needed, l.needed);
    EXPECT_EQ(got.ownSearchPath, l.ownSearchPath);
    // Without this, lists that were empty on both sides would let the comparison pass without
    // checking a single name.
    someNeedOthers = someNeedOthers || !l.needed.empty();
  }
  EXPECT_TRUE(someNeedOthers);
}

// A minimal 64-bit shared object: the ELF header, one loadable segment over the whole file at
// address 0x1000, the dynamic segment, and the string table "\0libone.so.1\0libtwo.so.2\0/opt\0".
struct Object {
  // The members' order is the file's layout, with no padding between them: header at 0, segments
  // at 64, dynamic at 176, strings at 272, 304 bytes in all. offsetof therefore gives file offsets
  // directly.
  Elf64_Ehdr header{};
  Elf64_Phdr segments[2]{};
  Elf64_Dyn dynamic[6]{};
  char strings[32] = {};

  static constexpr uint64_t kBase = 0x1000;

  Object() {
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_phoff = offsetof(Object, segments);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    segments[0] = {.p_type = PT_LOAD,
                   .p_flags = PF_R,
                   .p_offset = 0,
                   .p_vaddr = kBase,
                   .p_paddr = kBase,
                   .p_filesz = sizeof(Object),
                   .p_memsz = sizeof(Object),
                   .p_align = 0x1000};
    segments[1] = {.p_type = PT_DYNAMIC,
                   .p_flags = PF_R,
                   .p_offset = offsetof(Object, dynamic),
                   .p_vaddr = kBase + offsetof(Object, dynamic),
                   .p_paddr = kBase + offsetof(Object, dynamic),
                   .p_filesz = sizeof dynamic,
                   .p_memsz = sizeof dynamic,
                   .p_align = 8};
    std::memcpy(strings, "\0libone.so.1\0libtwo.so.2\0/opt", 30);
    // DT_STRTAB holds an address, not a file offset: 0x1000 + 272 = 0x1110, which a reader must
    // take back through the loadable segment to offset 272.
    dynamic[0] = {.d_tag = DT_STRTAB, .d_un = {.d_ptr = kBase + offsetof(Object, strings)}};
    // The 30 bytes include the NUL that ends "/opt". The two library names start at 1 and 13,
    // "/opt" at 25.
    dynamic[1] = {.d_tag = DT_STRSZ, .d_un = {.d_val = 30}};
    dynamic[2] = {.d_tag = DT_NEEDED, .d_un = {.d_val = 1}};
    dynamic[3] = {.d_tag = DT_NEEDED, .d_un = {.d_val = 13}};
    // Entry 5 stays zero, which is DT_NULL too, so a test may overwrite this one and the table
    // still ends.
    dynamic[4] = {.d_tag = DT_NULL, .d_un = {.d_val = 0}};
  }

  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(this), sizeof *this);
  }
};

class ReadDependenciesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-elf-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Dependencies read(const std::string& bytes) {
    const std::string path = dir_ + "/lib.so";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Truncation keeps a longer earlier case from leaving its tail behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return readDependencies(path);
  }

  std::string dir_;
};

TEST_F(ReadDependenciesFile, ReadsTheNeededNamesThroughTheLoadableSegment) {
  Object o;
  Dependencies d = read(o.bytes());
  EXPECT_EQ(d.needed, (std::vector<std::string>{"libone.so.1", "libtwo.so.2"}));
  EXPECT_FALSE(d.ownSearchPath);

  o.dynamic[4] = {.d_tag = DT_RUNPATH, .d_un = {.d_val = 25}};
  d = read(o.bytes());
  EXPECT_EQ(d.needed.size(), 2u);
  EXPECT_TRUE(d.ownSearchPath);

  // Nothing after the end of the table is read, even when the segment holds more.
  o.dynamic[3] = {.d_tag = DT_NULL, .d_un = {.d_val = 0}};
  EXPECT_EQ(read(o.bytes()).needed, std::vector<std::string>{"libone.so.1"});
}

TEST_F(ReadDependenciesFile, ABrokenOrForeignFileNamesNothing) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Applies one change to a fresh whole object, so the changes of different cases do not add up.
  auto with = [](auto change) {
    Object o;
    change(o);
    return o.bytes();
  };
  const std::string whole = Object().bytes();
  // One bad entry discards the whole list: in "a name past the table" the first name is still
  // good, yet nothing is returned. The segment offset 2^64 - 9 plus the segment's 96 bytes wraps
  // round to 87, inside the file, so a bounds check on the plain sum would accept it. A table size
  // of 24 covers offsets 0 to 23 and leaves out the NUL that ends the second name.
  const Case cases[] = {
      {"empty", ""},
      {"not ELF", "#!/bin/sh\nexit 0\n"},
      {"header only", whole.substr(0, sizeof(Elf64_Ehdr))},
      {"cut inside the string table", whole.substr(0, whole.size() - 20)},
      {"32-bit", with([](Object& o) { o.header.e_ident[EI_CLASS] = ELFCLASS32; })},
      {"big-endian", with([](Object& o) { o.header.e_ident[EI_DATA] = ELFDATA2MSB; })},
      {"program headers past the end", with([](Object& o) { o.header.e_phoff = 1u << 30; })},
      {"65535 program headers", with([](Object& o) { o.header.e_phnum = 0xffff; })},
      {"no dynamic segment", with([](Object& o) { o.segments[1].p_type = PT_NOTE; })},
      {"dynamic segment past the end",
       with([](Object& o) { o.segments[1].p_offset = ~uint64_t{0} - 8; })},
      {"string table outside every segment",
       with([](Object& o) { o.dynamic[0].d_un.d_ptr = 0x900000; })},
      {"string table longer than the file",
       with([](Object& o) { o.dynamic[1].d_un.d_val = 4096; })},
      {"a name past the table", with([](Object& o) { o.dynamic[3].d_un.d_val = 30; })},
      {"a name without its end",
       with([](Object& o) { o.dynamic[1].d_un.d_val = 24; })},  // stops inside "libtwo.so.2"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.bytes).needed, std::vector<std::string>{});
  }
  // Paths that cannot be read as a file give the same empty list as broken files, so `needed`
  // alone does not tell them from a library that needs nothing.
  EXPECT_EQ(readDependencies(dir_).needed, std::vector<std::string>{});  // a directory
  EXPECT_EQ(readDependencies(dir_ + "/missing").needed, std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo::elf
