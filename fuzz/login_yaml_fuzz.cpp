// The login file against a second YAML reader (yaml-cpp, in login_oracle.hpp):
//  - the input seeds a generator of realistic login files (comments, other
//    keys, nested lists, items at columns 0, 2 and 4, every scalar style,
//    awkward names and tokens); for each such file kivo reads the logins
//    yaml-cpp reads, with tea's conversions;
//  - one edit of it (update, add, default or remove) leaves YAML whose logins
//    are exactly the intended ones, whose other content means what it meant,
//    and whose lines outside the edit are unchanged and in order;
//  - the input itself, where both readers take it as a login file, is read
//    alike.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "login_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = kivo::fuzz::asText(data, size);
  uint64_t seed = 1469598103934665603ULL;
  for (unsigned char c : in) seed = (seed ^ c) * 1099511628211ULL;
  const std::string failure = kivo::oracle::checkGenerated(seed);
  FUZZ_CHECK(failure.empty(), failure);

  // The raw input: compared only where both take it as a login file, and not where a carriage
  // return stands alone: YAML (and libyaml, and go-yaml, which tea reads with) ends a line there,
  // yaml-cpp does not.
  for (size_t at = in.find('\r'); at != std::string_view::npos; at = in.find('\r', at + 1)) {
    if (at + 1 == in.size() || in[at + 1] != '\n') return 0;
  }
  auto mine = kivo::gitea::readLogins(in);
  if (!mine) return 0;
  auto doc = kivo::oracle::load(in);
  if (!doc) return 0;
  auto theirs = kivo::oracle::logins(*doc);
  if (!theirs) return 0;
  FUZZ_CHECK(*mine == *theirs, "kivo" + kivo::oracle::show(*mine) + "\nyaml-cpp" +
                                   kivo::oracle::show(*theirs) + "\ninput: " + kivo::quote(in));
  return 0;
}
