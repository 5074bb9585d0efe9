// The old name of the fake workflow source's header (fake_source.hpp), for the tests that still
// include it.
#pragma once

#include "workflow/fake_source.hpp"
