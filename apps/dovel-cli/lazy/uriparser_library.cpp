// uriparser loaded on first use. Resolving a link's relative address and
// checking the addresses of the link checks are its only users, and most runs
// of the program do neither; linked at build time it was loaded and bound at
// every start. So the program is not linked against it: the functions the
// link code calls are defined here (see lazy/open_library.h).
#include "lazy/open_library.h"

namespace {
constexpr const char* kUriparser = "liburiparser.so.1";
}  // namespace

#define DOVEL_URI_FORWARD(ret, name, params, args) \
    DOVEL_LAZY_FORWARD(kUriparser, ret, dovel_##name, #name, params, args)

DOVEL_URI_FORWARD(int, uriParseSingleUriA, (void* uri, const char* text, const char** error), (uri, text, error))
DOVEL_URI_FORWARD(int, uriParseSingleUriExA, (void* uri, const char* first, const char* after, const char** error),
                  (uri, first, after, error))
DOVEL_URI_FORWARD(void, uriFreeUriMembersA, (void* uri), (uri))
DOVEL_URI_FORWARD(int, uriAddBaseUriA, (void* target, const void* relative, const void* base),
                  (target, relative, base))
DOVEL_URI_FORWARD(int, uriToStringCharsRequiredA, (const void* uri, int* chars), (uri, chars))
DOVEL_URI_FORWARD(int, uriToStringA, (char* dest, const void* uri, int max_chars, int* written),
                  (dest, uri, max_chars, written))
