// An output file that appears under its name only when it is complete.
//
// The file is written through the one writer of whole files (common/atomic_file.hpp: a temporary
// name of its own in the same directory, symbolic links followed, only regular files replaced)
// and renamed over the final name once it is flushed and synced, so an interrupted or failed run
// never leaves a file cut in the middle that looks like a result, and a file of the same name from
// an earlier run stays as it was until then.  While the temporary file exists, an interrupt, a termination request (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// a broken pipe (SIGPIPE), a file-size limit (SIGXFSZ) or an exit of the process (a failure)
// removes it; a signal then ends the process as it would have without the handler.  A signal that
// was ignored when the file was begun stays ignored.  One such file is open at a time.
#pragma once

#include <cstdio>
#include <string>

namespace flcommon {

// Begin the file whose final path is `path`: the stream of the temporary file, with the
// permissions that creating the final file would give (those of the file it replaces, or 0666
// less the umask).  nullptr when it cannot be created, with the system's reason in `why` (also
// when the final path is a directory or a file that may not be written).
std::FILE* output_begin(const std::string& path, std::string& why);

// Flush, sync and close the file and rename it over the final path.  False, with the system's
// reason in `why`, when writing failed; the temporary file is then removed.
bool output_commit(std::string& why);

// Close and remove the temporary file; nothing is put in place.
void output_abandon();

}  // namespace flcommon
