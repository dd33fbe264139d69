// Report channels: numbered output streams.
//
// Channel 6 is standard output.  Any other number names a text file that the caller has opened
// under that number with channel_open() (or bound to an existing stream with channel_bind()).
// Every line that the system writes, on the console or in a report file, goes through
// write_line(), so that the console text keeps one order whatever routine writes it.
#pragma once

#include <cstdio>
#include <string_view>

namespace flcommon {

inline constexpr int kStdout = 6;

// Open (create or replace) the file at path for writing under the channel number.  Returns false
// when the file cannot be opened; a channel already open under that number is closed first.
bool channel_open(int unit, const char* path);
// Bind an existing stream to a channel number (not owned: channel_close() does not close it).
void channel_bind(int unit, std::FILE* f);
// Close the channel; closing a channel that is not open does nothing.
void channel_close(int unit);
// The stream behind a channel, or nullptr when nothing is open under that number.
std::FILE* channel_file(int unit);

// Write the text and a line end on the channel.  A channel that is not open ends the run with a
// failure that names the channel.
void write_line(int unit, std::string_view line);
// Write the text and a line end on standard output.
inline void print_line(std::string_view line) { write_line(kStdout, line); }

}  // namespace flcommon
