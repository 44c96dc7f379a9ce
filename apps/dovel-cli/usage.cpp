// The usage text: 31 lines joined by line feeds, no line feed after the last.
#include "cli.h"

namespace dovel_cli {

// Holds the command line's help as one constant, built from adjacent literals that the compiler
// joins, so nothing is assembled at run time. Each piece but the last carries its own line feed; a
// line added at the end must give one to the line before it. The spaces that align the columns are
// part of the text. Literals are closed right after an \xA6 because a hex escape takes in every
// hex digit that follows: a letter from a to f or a digit straight after it would become part of
// the escape.
const std::string_view kUsage =
    "dovel-cli info   <file.pdf> [--password PW] [--xfa-layout]   document summary as JSON\n"
    "                      (includes any declared PDF/A or PDF/UA level; --xfa-layout counts a dynamic XFA form's laid-out pages)\n"
    "dovel-cli render <file.pdf> --page N [--dpi 96] --out x.png   (.png, .jpg, .tif or .pam)\n"
    "dovel-cli text   <file.pdf> [--page N]                  extracted text (pages separated by form feeds)\n"
    "dovel-cli edit   <in.pdf> --out out.pdf [--rotate 1,3:90] [--delete 2,4] [--move 5:1]\n"
    "                      [--insert-blank 1] [--title T] [--author A] [--full]\n"
    "                      (options run in order; page numbers refer to the document after the earlier options)\n"
    "dovel-cli combine <a.pdf> <b.pdf> \xE2\x80\xA6" " --out combined.pdf\n"
    "dovel-cli extract <in.pdf> --pages 1,3,5-8 --out out.pdf    (pages and ranges, in the order given)\n"
    "dovel-cli split   <in.pdf> (--every N | --before 3,7) [--out-dir DIR]\n"
    "dovel-cli check  <files or dirs\xE2\x80\xA6" "> [--timeout 20] [--dpi 36] [--json out.json]\n"
    "                      [--shard K/N] [--jsonl] [--progress]   (shard K of N of the files; a JSON line as each is done)\n"
    "dovel-cli audit  <file.pdf> [--password PW]            find faux redactions (fails when found)\n"
    "dovel-cli batch <files or dirs...> --steps convert,ocr,optimize --out-dir DIR\n"
    "                      [--recursive] [--root DIR] [--stop-on-error]\n"
    "                      [--ppi 150] [--quality 60] [--dpi 300] [--language en] [--ocr-all-pages]\n"
    "                      [--shard K/N] [--jsonl] [--progress]\n"
    "dovel-cli tools  [tool]                                automation tools and their JSON Schemas (one tool's entry with its name)\n"
    "dovel-cli run    <tool> [key=value \xE2\x80\xA6" "] [--root DIR] [--out image.png]   (<tool> --help: its arguments)\n"
    "                      [--open FILE [--password PW]] [--then <tool> key=value \xE2\x80\xA6" "] [--save OUT [--full]]\n"
    "                      (one session on your file: tools not given a doc act on the file opened)\n"
    "dovel-cli run    --script steps.json [--root DIR] [--report]   (--script - reads the steps from stdin)\n"
    "                      [{\"tool\": \"doc_open\", \"args\": {\xE2\x80\xA6" "}}, \xE2\x80\xA6" "]; --report prints one JSON document for the run\n"
    "dovel-cli mcp    [--root DIR] [--compact] [--automation-read-root DIR] [--automation-write-root DIR]\n"
    "                                                           MCP server on stdin/stdout (opt-in)\n"
    "                                                           --compact lists a core set of tools plus tool_search and tool_call\n"
    "                                                           with no root given, the agent's tools read and write only inside the\n"
    "                                                           folder the server was started in (said on stderr); --root DIR confines them\n"
    "                                                           to DIR instead (--root / grants every file); --automation-read-root /\n"
    "                                                           --automation-write-root confine what the tools read (open, combine, import,\n"
    "                                                           fonts, certificates\xE2\x80\xA6" ") and write (save, export, extract, split, reports\xE2\x80\xA6" ")\n"
    "                                                           each to its DIR, links followed, and a root left out then grants none of\n"
    "                                                           its access; --root, when also given, applies as well\n"
    "dovel-cli ui     --control FILE <method> [key=value \xE2\x80\xA6" "] [--out shot.png]\n"
    "                                                           drive a running app started with --control FILE";

}  // namespace dovel_cli
