// The old name of the fake workflow source (fake_source.hpp), for the tests that still use it.
#pragma once

#include "workflow/fake_source.hpp"

namespace kivo::workflow {

using FakeClient = testing::FakeSource;
using testing::Names;

}  // namespace kivo::workflow
