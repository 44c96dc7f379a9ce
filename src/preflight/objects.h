// The document's objects as preflight walks them, and the PDF/A checks that
// can be judged from one dictionary or stream alone: forbidden actions,
// annotations and their actions, form fields with actions, font embedding,
// stream filters and external streams, images, PostScript XObjects and
// embedded files.
#pragma once

#include <cstddef>
#include <optional>

#include "preflight/actions.h"
#include "preflight/verify.h"

namespace dovel_cos::document {
class Document;
}  // namespace dovel_cos::document

namespace dovel_preflight {

// Every live object number ascending, each loaded once under its current
// generation and shared with the document's cache; an unreadable object is
// present as a shared null.
ObjectList objects(const dovel_cos::document::Document& doc);
// The object list again after stores: entries of objects not stored since
// stay shared, stored and added objects are read from the edit overlay.
ObjectList refreshed(const dovel_cos::document::Document& doc, const ObjectList& old);

// The checks of one object: `dict` is its dictionary (a stream's own),
// `object` the whole value; `is_font` tells whether some /Font resource
// names it; `page` is the page listing it in its /Annots.
void check_one_object(const dovel_cos::document::Document& doc, bool pdfa3, const Dict& dict, const Object& object,
                      bool is_font, std::optional<std::size_t> page, Sink& sink);

// The stream part: filters, external data, PostScript and image entries.
void check_stream(const dovel_cos::document::Document& doc, const Dict& dict, Sink& sink);

// The same, reading objects through a lookup (the object list first).
void check_one_object(const Lookup& lookup, bool pdfa3, const Dict& dict, const Object& object, bool is_font,
                      std::optional<std::size_t> page, Sink& sink);
void check_stream(const Lookup& lookup, const Dict& dict, Sink& sink);
// The same for a dictionary that may be written directly inside another
// object (`is_stream` false) or be a stream's.
void check_one_object(const Lookup& lookup, bool pdfa3, const Dict& dict, bool is_stream, bool is_font,
                      std::optional<std::size_t> page, Sink& sink);

// The references the entries of /Font resource dictionaries lead to,
// wherever the resource dictionaries are written.
RefSet font_references(const dovel_cos::document::Document& doc, const ObjectList& list);

}  // namespace dovel_preflight
