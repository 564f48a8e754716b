#pragma once
// How the server talks to the analyser tool, quillbeat-analyze: the encoded file on standard
// input, the beat map's JSON on standard output, and on failure one line on standard error
// and one of these exit statuses.

namespace qb::analyzer::tool {

inline constexpr const char* kToolName = "quillbeat-analyze";
// Overrides where the server finds the tool (tests; otherwise it lies next to the server).
inline constexpr const char* kToolPathEnv = "QUILLBEAT_ANALYZE_TOOL";

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInput = 3;     // the input could not be read
inline constexpr int kExitAnalysis = 4;  // the analysis failed; standard error holds its text
inline constexpr int kExitOutput = 5;    // the map could not be written out

}  // namespace qb::analyzer::tool
