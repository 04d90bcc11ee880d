// SPDX-License-Identifier: GPL-3.0-or-later
// The profile file loader on any bytes at all. A file it refuses names a line that is in the file;
// a file it takes writes back canonically, and the canonical text loads to the same settings and
// writes back to the same bytes, so a restore from an edited file writes exactly what the file says.
//
// Input: the file's bytes as they are.

#include "fuzzcheck.h"
#include "profile.h"

using namespace trm;
using namespace trm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProfileLoad load = loadProfile(bytes);
    if (!load.ok) {
        FUZZ_CHECK(!load.error.isEmpty(), say("a refused file without a message"));
        const int lines = int(bytes.count('\n')) + 1;
        FUZZ_CHECK(load.line >= 1 && load.line <= lines,
                   say("the fault is on line ", load.line, " of a ", lines, "-line file: ", load.error));
        FUZZ_CHECK(load.error.startsWith(say("line ", load.line, ": ")), say("message without its line: ", load.error));
        return 0;
    }

    FUZZ_CHECK(load.profile.values.size() == profileSettings().size(),
               say(load.profile.values.size(), " values for ", profileSettings().size(), " settings"));
    const QByteArray canonical = profileText(load.profile);
    const ProfileLoad again = loadProfile(canonical);
    FUZZ_CHECK(again.ok, say("the canonical text of a loaded file is refused: ", again.error));
    FUZZ_CHECK(again.profile == load.profile,
               say("the canonical text loads to other settings: ", profileDiff(load.profile, again.profile).join("; ")));
    FUZZ_CHECK(profileText(again.profile) == canonical, say("the canonical text does not write back to itself"));
    FUZZ_CHECK(profileDiff(load.profile, again.profile).isEmpty(), say("diff of equal profiles is not empty"));
    return 0;
}
