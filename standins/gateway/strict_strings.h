// The stand-in reads strings as strictly as a gateway whose Ice is Python's
// or Java's: a string that is not UTF-8 makes Ice fail the whole call with a
// marshal error (a synchronous caller sees UnknownLocalException, an
// asynchronous one nothing), and the refusal is counted.
#pragma once

#include <cstddef>

namespace standin {

// Installs the strict converter for the process; before the communicator
// is made.
void InstallStrictStrings();

// Strings refused so far (each ends its call).
size_t StringsRefused();

}  // namespace standin
