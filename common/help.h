// Context help: topics of plain CP866 text files chosen through the help table
// "HELPS.DBF" by a code of the screen in use (the procedure stack), shown page
// by page in a full-screen frame with links to other topics, a history to go
// back along, and printing through the report viewer (HELPER and the HELP_*
// functions). File layout and the table: doc/help.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/eval/registry.h"
#include "platform/eval/runtime.h"

namespace kvel::common {

// A link of a topic: the text shown in place of "{text@target}".
struct HelpLink {
  std::string shown;
  std::string target;
  int line = 0;  // 0-based line of the topic
  int col = 0;   // 0-based column of the shown text
};

struct HelpTopic {
  std::string title;
  std::vector<std::string> lines;  // as shown: links replaced by their text
  std::vector<HelpLink> links;     // in reading order
};

inline constexpr int kHelpPageLines = 21;

// The lines of a help file: split at CR LF (a bare LF too); a last line
// without its end counts when it is not blank.
std::vector<std::string> split_help_lines(std::string_view bytes);
// Title taken out (with the blank lines around it) and links found.
HelpTopic parse_topic(std::vector<std::string> lines);

// Where the viewer of one topic stands; the history keeps one per visited topic.
struct HelpPage {
  std::string path;  // directory + file, as the description names files
  std::string title;
  int page = 0;  // from 0
  int link = 1;  // on the page, from 1
  int depth = 0;
};

// The code of the screen in use, from the descriptions' extensions and the
// running entry's transition spec (decimal text).
std::string help_code(eval::Runtime& rt);

void register_help(eval::Registry& reg);

}  // namespace kvel::common
