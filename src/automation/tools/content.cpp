// Added content, image, link, layer and 3D tools.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

// Describes the automation tools that work on page content, images, links, layers, reading colours
// and 3D models; the work itself is not done here. The constants and small helpers at the top hold
// wording and value lists that several schemas share, and the table below pairs a tool's name,
// title, flag and prose with a function that builds its JSON input schema. content_rows hands the
// finished table out. The tools are tied together by numbers: content_list, link_list and
// page_images give 1-based positions that the matching edit, copy, delete and save tools take back
// as input.
constexpr const char* kGray = "DeviceGray level, 0 black to 1 white (instead of color).";
// Shared by page_add_text and content_update so both describe the channel order the same way. The
// order matters because four bare numbers carry no names: [0, 0, 0, 1] is pure black ink, while
// [1, 0, 0, 0] is pure cyan.
constexpr const char* kCmyk =
    "DeviceCMYK [c, m, y, k], each 0 to 1 (instead of color); [0, 0, 0, 1] is 100 K black.";
// The value is either a word or a number, so the zoom properties using this text are declared with
// Any() and this list is what tells a caller which words exist. A new zoom word has to be added
// here to be advertised by link_add and link_edit.
constexpr const char* kZoom =
    "fit_page, fit_width, fit_height, fit_visible, actual, inherit, or a percentage";

// Gives up and front the same six signed axes, so the two can't drift apart; only the description
// differs. The enum checks one value at a time, so the rule that front is perpendicular to up has
// to be told in the text.
Json axis(const char* what) {
    return Str().one_of({"+x", "+y", "+z", "-x", "-y", "-z"}).d(what);
}
// Shared by page_add_text and content_update, so a font offered when text is added is also offered
// when it is restyled. The function returns a new schema value per call, which lets two properties
// use it without sharing an object.
Json font() { return Str().one_of({"helvetica", "times", "courier"}); }
// Like font, one list for both adding and restyling text, so an alignment accepted by one tool is
// accepted by the other.
Json align() { return Str().one_of({"left", "center", "right", "justify"}); }
// Used by link_add and link_edit; keeping one list means a link can be edited to the same set of
// highlight values it could be created with.
Json highlight() { return Str().one_of({"none", "invert", "outline", "inset"}); }

// Nested schema for model_render's orbit argument. JSON objects have no order, so the sequence
// view, turn, zoom, pan is fixed by the tool and not by how the caller writes the keys. Zoom 2
// with zoom_at [0.5, 0] doubles the size while the point half a picture height right of centre
// stays still; a zoom of 100 is held at 50. Pan [1, 0] shifts the target one model radius right,
// so the model appears one radius further left.
Json orbit() {
    return Obj()
        .props(obj(
            {{"view", Str().one_of({"iso", "front", "right", "top", "back"}).d(
                          "The view to start from (default iso).")},
             {"up", axis("The model axis that appears upward (default +z).")},
             {"front", axis("The axis the Front view looks along, perpendicular to up (default "
                            "+y, or -z when y is up).")},
             {"turn", Arr(Num()).count(2).d("[yaw, pitch] in degrees, pitch looking down "
                                            "(default [0, 0]).")},
             {"zoom", Num().xmin(0).d("A factor on the fitted view (default 1); the result is "
                                      "held within 0.05 to 50.")},
             {"zoom_at", Arr(Num()).count(2).d(
                             "The picture point the zoom keeps still, [right, up] in picture "
                             "heights from the centre (default [0, 0]). Requires zoom.")},
             {"pan", Arr(Num()).count(2).d(
                         "Moves the target [right, up] in model radii, so the model moves the "
                         "other way (default [0, 0]); each held within 1000.")}}))
        .closed()
        .d("A viewer's orbit moves, applied in the order of these keys; all optional. Mutually "
           "exclusive with direction.");
}

// One entry per tool, filled by position: name, title, an id string or nullptr, flag, description,
// schema builder. The builders are lambdas without captures, so a schema is assembled when its
// lambda is called, not when the table is initialised. Keys in a schema's closing list must repeat
// a property key letter for letter, since the compiler can't check strings. The prose holds
// characters such as – and ·, so the source must stay UTF-8. Limits often stand in both the prose
// and the schema; change them together.
const Row kContentRows[] = {
    {"model_render", "Render a 3D model", nullptr, Flag::read_only,
     "Draw a page's 3D model (a 3D annotation's PRC stream) to a PNG (width and height in "
     "pixels, default 512 each, at most 4096), framed to fill the image, with headlight shading "
     "on a white background. Z is up unless the view looks along Z. direction sets the view "
     "direction; perspective defaults to true. orbit frames the model as a viewer's orbit "
     "control does (the same size from every side) and applies, in order, the view about up "
     "with the Front view looking along front, then turn (pitch looks down and stops just short "
     "of the up axis), then zoom about zoom_at, then pan (it moves the target, so the model "
     "moves the other way). U3D models can't be drawn yet and give an error. Does not modify the "
     "document.",
     [] {
         // Only doc and page are required, so a bare call draws the first model at 512 by 512.
         // Direction points from the eye to the model, so the default [-1, 1, -1] puts the eye on
         // the +x, -y, +z side, looking down at the model. [0, 0, -1] looks along Z, the case
         // where Z can't serve as up. Direction and orbit both choose the viewpoint, hence the
         // exclusion, which the descriptions state because the property list alone doesn't.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"model", Int().min(1).d("its 1-based position among the page's 3D models "
                                       "(default 1)")},
              {"width", Int().min(1).max(4096).d("Picture width in pixels (default 512).")},
              {"height", Int().min(1).max(4096).d("Picture height in pixels (default 512).")},
              {"direction", Arr(Num()).count(3).d(
                                "The view direction from the eye towards the model (default "
                                "[-1, 1, -1]). Mutually exclusive with orbit.")},
              {"perspective", Bool().d("perspective defaults to true")},
              {"orbit", orbit()}},
             {"doc", "page"});
     }},
    {"model_add", "Add a 3D model", nullptr, Flag::none,
     "Add a U3D or PRC model (recognised by its first bytes, at most 256 MiB) as a 3D annotation "
     "in rect ([x0, y0, x1, y1], points from the top-left of the displayed page; each side "
     "1–14400 pt). Its poster — what prints and what readers show until the model is activated "
     "— is the picture at poster (a PDF page, poster_page default 1, or an image) fitted inside "
     "rect keeping its shape and centred; without poster, a frame labelled \"3D model\". "
     "activation: click (default), page_open or page_visible. No views are added: readers open "
     "the model on its own default view. Undoable.",
     [] {
         // The poster is fitted without distortion: a square picture in a rect of 200 by 100
         // points is drawn 100 by 100 with 50 points free on either side. poster_page has a
         // meaning only when poster is a PDF. The model type comes from the file's first bytes, so
         // renaming the file's extension doesn't change how it is recognised.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"path", Str().d("The U3D or PRC file, recognised by its first bytes, at most 256 "
                               "MiB.")},
              {"rect", rect4("[x0, y0, x1, y1], points from the top-left of the displayed page; "
                             "each side 1–14400 pt")},
              {"poster", Str().d("The poster picture: a PDF page or an image file.")},
              {"poster_page", Int().min(1).d("The page of a PDF poster; poster_page default 1")},
              {"activation", Str().one_of({"click", "page_open", "page_visible"}).d(
                                 "click (default), page_open or page_visible")},
              {"name", Str().d("its description (default: the file name)")}},
             {"doc", "page", "path", "rect"});
     }},
    {"content_list", "List added content", nullptr, Flag::read_only,
     "List the text and images added with page_add_text or page_add_image (or with the "
     "desktop's Add content), per page with a 1-based index, rect (points from the top-left of "
     "the page), and text style; text painted in gray or CMYK also has gray (its level) or cmyk "
     "([c, m, y, k]).",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"page_add_text", "Add text to a page", "edit.text", Flag::none,
     "Add text as page content (not a comment) at `at` (top-left, points from the top-left of "
     "the displayed page) with a wrap width (default 200), or in rect. Newlines start new lines; "
     "long lines wrap. Of color (#RRGGBB or a name, painted in RGB), gray and cmyk, one of the "
     "three is given. Text must be Western European (WinAnsi) characters, or Arabic, Hebrew, "
     "Thai, Devanagari, Greek, Cyrillic, Japanese, Chinese or Korean when the build has their "
     "trelk-fonts faces (drawn right to left where the text is); others are refused. It stays "
     "editable with content_update. Undoable.",
     [] {
         // There are two ways to place the text, at with width or rect, and three ways to colour
         // it; the required list names none of them because any one would do, so the choice is
         // explained in the descriptions. With at [72, 72] and no width, lines wrap at 272 points
         // from the left edge. min_len(1) rules out an empty string. The limits on size, gray,
         // cmyk and char_spacing are repeated in content_update and should be kept equal.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"text", Str().min_len(1).d("The text. Newlines start new lines; long lines "
                                          "wrap.")},
              {"at", Arr(Num()).count(2).d("[x, y], top-left, points from the top-left of the "
                                           "displayed page")},
              {"width", Num().xmin(0).d("wrap width, default 200")},
              {"rect", rect4("The box, in place of at and width.")},
              {"font", font()},
              {"size", Num().min(1).max(500)},
              {"bold", Bool()},
              {"italic", Bool()},
              {"color", Str().d("#RRGGBB or a name, painted in RGB")},
              {"gray", Num().min(0).max(1).d(kGray)},
              {"cmyk", Arr(Num().min(0).max(1)).count(4).d(kCmyk)},
              {"align", align()},
              {"aligns", aligns()},
              {"char_spacing", Num().min(-500).max(500).d("Points after each character.")}},
             {"doc", "page", "text"});
     }},
    {"page_add_image", "Add an image to a page", "edit.image", Flag::none,
     "Add an image file (PNG, JPEG, TIFF, GIF, BMP) as page content: in rect (points from the "
     "top-left of the page), or centred at its natural size (shrunk to fit). Undoable; movable "
     "with content_update.",
     [] {
         // Leaving out rect is a normal call: the image is then centred at its natural size, and
         // made smaller only if it wouldn't fit the page. Here path is a file to read, whereas in
         // image_save it is the file to write.
         return schema({{"doc", doc()},
                        {"page", page_arg()},
                        {"path", Str().d("The image file (PNG, JPEG, TIFF, GIF, BMP).")},
                        {"rect", rect4("points from the top-left of the page")}},
                       {"doc", "page", "path"});
     }},
    {"content_update", "Edit added content", nullptr, Flag::none,
     "Move or resize (rect), retype (text) or restyle an added item, as page_add_text takes "
     "them; for images it also rotates (degrees, multiple of 90, counter-clockwise), flips, "
     "crops or replaces the picture. Undoable.",
     [] {
         // One schema serves both text and image items, so the image-only properties say so in
         // their descriptions. There is no at or width here: moving and resizing both go through
         // rect. Rotation is counter-clockwise in degrees, the opposite of image_edit's quarters,
         // so rotate 90 here turns the same way as quarters 3 there. Crop values are limited
         // singly to 0.95, but opposite sides also count together: left 0.5 with right 0.5 passes
         // the per-value limit and still breaks the 0.95 total. The flips toggle, so sending
         // flip_h twice brings the picture back.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"index", Int().min(1).d("The item's 1-based index from content_list.")},
              {"rect", rect4("New box (move or resize).")},
              {"text", Str().d("New text (retype).")},
              {"font", font()},
              {"size", Num().min(1).max(500)},
              {"bold", Bool()},
              {"italic", Bool()},
              {"color", Str().d("As page_add_text takes it.")},
              {"gray", Num().min(0).max(1).d(kGray)},
              {"cmyk", Arr(Num().min(0).max(1)).count(4).d(kCmyk)},
              {"align", align()},
              {"aligns", aligns()},
              {"char_spacing", Num().min(-500).max(500).d("Points after each character.")},
              {"rotate", Int().d("Image only: degrees, multiple of 90, counter-clockwise.")},
              {"flip_h", Bool().d("Image only: toggle a left-right flip.")},
              {"flip_v", Bool().d("Image only: toggle a top-bottom flip.")},
              {"crop", Arr(Num().min(0).max(0.95)).count(4).d(
                           "Image only: Fractions trimmed: left, bottom, right, top. Left and "
                           "right together, and bottom and top together, trim at most 0.95.")},
              {"image", Str().d("Image only: Replace the picture with this file.")}},
             {"doc", "page", "index"});
     }},
    {"content_copy", "Copy and paste added content", nullptr, Flag::none,
     "Copy an added item and paste it, as the desktop's Copy and Paste do, onto to_page of "
     "to_doc as it is: a text box's text, font, size, colour, alignment and box; an image's "
     "picture, box, turns, flips and crop (within its document the same image object is drawn "
     "again; into another one the picture goes as its JPEG or JPEG 2000 file, or else a PNG, "
     "without a colour profile and with CMYK colours turned to RGB). It goes at at, else where "
     "it was, 18 points down and to the right past each copy of it already there; kept on the "
     "page. Refused when the source document doesn't allow copying. Returns the new item's page, "
     "index and rect. Undoable in the target document.",
     [] {
         // page and index name the source, to_doc and to_page the target, and both targets default
         // to the source, so a call with only the required keys pastes onto the same page. Without
         // at, the 18 point step is counted per copy already there, so two steps make 36 points
         // down and right; this keeps repeated pastes from hiding one another. Undo belongs to the
         // target document, which matters when to_doc differs from doc.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The source item's 1-based page.")},
              {"index", Int().min(1).d("The source item's 1-based index from content_list.")},
              {"to_doc", Int().min(1).d("The document to paste into (default doc).")},
              {"to_page", Int().min(1).d("The page to paste onto (default page).")},
              {"at", Arr(Num()).count(2).d("[x, y], its top-left, points from the top-left of "
                                           "the page")}},
             {"doc", "page", "index"});
     }},
    {"content_delete", "Delete added content", nullptr, Flag::destructive,
     "Delete an added item (page and 1-based index from content_list). Undoable.",
     [] {
         // The index is meaningful only together with its page, because content_list numbers items
         // per page; that is why all three keys are required.
         return schema({{"doc", doc()},
                        {"page", page_arg()},
                        {"index", Int().min(1).d("The item's 1-based index from content_list.")}},
                       {"doc", "page", "index"});
     }},
    {"link_list", "List links", nullptr, Flag::read_only,
     "List every link: page, 1-based index (for link_edit/link_delete), rect (points from the "
     "top-left of the page), and where it goes (url, or to_page with its zoom). A relative url "
     "also has resolved_url, the address resolved against the document's base URI (catalog /URI "
     "/Base); a link active only in its /QuadPoints has active_areas, one rect per "
     "quadrilateral. With text_links, also the web and email addresses written as plain page "
     "text with no link over them, which the viewer opens on a click: page, rects (one per "
     "line), url, and blocked (why it won't open) when the link check refuses it. Only http, "
     "https and mailto addresses are found. At most 100 pages are read per call, from "
     "text_links_from (default 1); text_links_next_page then gives the page to continue from.",
     [] {
         // The text-link search is paged, while the list of real links isn't. When a call reads
         // its full 100 pages starting at 1, the next one starts at 101, and the caller should
         // pass on text_links_next_page instead of working it out. text_links_from matters only
         // when text_links is set.
         return schema(
             {{"doc", doc()},
              {"text_links", Bool().d("Also list addresses written as plain page text.")},
              {"text_links_from", Int().min(1).d("The 1-based page the text-link search starts "
                                                 "at (default 1).")}},
             {"doc"});
     }},
    {"link_open", "Open a linked PDF", nullptr, Flag::none,
     "Follow a local GoToR link in Dovel: open the referenced PDF as a new document, respecting "
     "--root. page and index use link_list numbering. A named destination is looked up in the "
     "target, as the app does; one the target doesn't define is reported with a warning. "
     "Absolute file specifications require allow_absolute: true after reviewing the target; "
     "relative links need no opt-in.",
     [] {
         // The link is chosen by its link_list position and not by a path, so the file to open
         // comes from the document itself. That is why an absolute target needs the explicit
         // allow_absolute flag, and why the flag's text says that it doesn't lift the other
         // checks: --root still confines what can be opened.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The link's 1-based page.")},
              {"index", Int().min(1).d("The link's 1-based index, link_list numbering.")},
              {"password", Str().d("Optional password for the linked PDF.")},
              {"allow_absolute", Bool().d("Explicitly allow an absolute local GoToR target "
                                          "(default false). Existing validation and --root "
                                          "confinement still apply.")}},
             {"doc", "page", "index"});
     }},
    {"link_add", "Add a link", "edit.link", Flag::none,
     "Add a link over rect (points from the top-left of the displayed page) that opens url or "
     "goes to to_page, shown at zoom (default fit_page; inherit keeps the reader's zoom). "
     "visible draws the rectangle with color and width (1-3). Undoable.",
     [] {
         // A destination is either url or to_page, so neither is in the required list and the
         // descriptions carry the choice. The std::string around kZoom is needed: adding two C
         // string literals or pointers with + doesn't compile. color and width describe the border
         // and so go with visible; width is a line width here, not the wrap width of
         // page_add_text.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"rect", rect4("The link area, in points from the top-left of the displayed "
                             "page.")},
              {"url", Str().d("The address the link opens.")},
              {"to_page", Int().min(1).d("The 1-based page the link goes to.")},
              {"zoom", Any().d(std::string(kZoom) + "; default fit_page; inherit keeps the "
                                                    "reader's zoom.")},
              {"visible", Bool().d("Draw the rectangle.")},
              {"color", Str().d("Border colour.")},
              {"width", Num().d("Border width, 1-3.")},
              {"highlight", highlight()}},
             {"doc", "page", "rect"});
     }},
    {"link_edit", "Edit a link", nullptr, Flag::none,
     "Change a link's rect, destination (url, or to_page and zoom as in link_add; a new to_page "
     "keeps the link's zoom, a zoom alone keeps its page) or appearance. Undoable.",
     [] {
         // Apart from the three keys that find the link, everything is optional and stands for a
         // change to make. Zoom and to_page can be sent separately: for a link to page 5 at
         // fit_width, to_page 8 alone gives page 8 at fit_width, and zoom actual alone stays on
         // page 5. The zoom text omits link_add's fit_page default, since an omitted zoom keeps
         // the old one.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The link's 1-based page.")},
                        {"index", Int().min(1).d("The link's 1-based index from link_list.")},
                        {"rect", rect4("New link area.")},
                        {"url", Str().d("New address.")},
                        {"to_page", Int().min(1).d("New 1-based target page.")},
                        {"zoom", Any().d(kZoom)},
                        {"visible", Bool()},
                        {"color", Str()},
                        {"width", Num()},
                        {"highlight", highlight()}},
                       {"doc", "page", "index"});
     }},
    {"link_delete", "Delete a link", nullptr, Flag::destructive,
     "Delete one link (page and 1-based index from link_list). Undoable.",
     [] {
         // Uses the same page and index pair as link_open and link_edit, so a link found once with
         // link_list can be passed to any of the three.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The link's 1-based page.")},
                        {"index", Int().min(1).d("The link's 1-based index from link_list.")}},
                       {"doc", "page", "index"});
     }},
    {"links_from_urls", "Create links from URLs", "edit.links_from_urls", Flag::none,
     "Find web addresses (http, https or www) in the text of every page and make them clickable "
     "links, leaving out text on a layer the viewer hides (layer_set). Returns the URLs. "
     "Undoable.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"links_remove", "Remove all links", "edit.remove_links", Flag::destructive,
     "Remove every link in the document (or on the given pages). Undoable.",
     [] {
         // Leaving out pages gives the widest effect, the whole document, so a caller who wants
         // less must name the pages.
         return schema({{"doc", doc()}, {"pages", pages("whose links to remove (default: all)")}},
                       {"doc"});
     }},
    {"layer_set", "Show or hide a layer", nullptr, Flag::none,
     "Show or hide a layer (optional content group), as the Layers panel's eye icon does. layer "
     "is its name as doc_info lists it (every layer with that name) or its 1-based position in "
     "that list. A view setting: page_render draws with it, and the file doesn't change. Returns "
     "every layer with its visibility.",
     [] {
         // layer takes two JSON types because names needn't be unique. With two layers called
         // Notes, the string "Notes" changes both, while an integer position from doc_info reaches
         // just one. visible is required, so the tool sets a state instead of flipping it, and
         // sending the same call twice ends in the same result.
         return schema(
             {{"doc", doc()},
              {"layer", Types({"string", "integer"}).d(
                            "A layer name, or a 1-based position in doc_info's layers.")},
              {"visible", Bool()}},
             {"doc", "layer", "visible"});
     }},
    {"view_reading_colors", "Set reading colours", "a11y.reading_options", Flag::none,
     "Set the document's reading colours: solid text and line-art paints are remapped for "
     "readability and the page clears to the background colour in page_render. A view setting: "
     "the file doesn't change. only_black and line_art both override the mode's preset. A flag "
     "that differs from the mode's preset default makes the returned mode read custom, because "
     "the resulting params no longer match any preset. Returns the resulting setting.",
     [] {
         // text and background apply only with mode custom; the other modes bring their own
         // colours. The two flags work with a preset too, but a flag that differs from the preset
         // changes the mode reported back: ask for white-on-black with such a flag and the answer
         // reads custom. A caller shouldn't compare the returned mode with the one it sent to
         // decide whether the call worked.
         return schema(
             {{"doc", doc()},
              {"mode", Str().one_of({"off", "black-on-white", "white-on-black", "yellow-on-black",
                                     "green-on-black", "custom"})},
              {"text", Str().d("With mode custom: the text colour, #RRGGBB.")},
              {"background", Str().d("With mode custom: the background colour, #RRGGBB.")},
              {"only_black", Bool().d("Map only near-black paints. Default false.")},
              {"line_art", Bool().d("Also map line-art paints. Default true.")}},
             {"doc", "mode"});
     }},
    {"image_hit", "Hit test page artwork", "edit.edit_text", Flag::read_only,
     "List the image and Form numbers whose placement and all clipping paths contain point "
     "[x,y] in top-left-origin points. Bezier curves, even-odd/nonzero fill and holes are "
     "respected. Read only.",
     [] {
         // The result can hold several numbers, since overlapping artwork may share the point, or
         // none. Clipping counts as well as placement, so a point inside an image's rectangle but
         // in a cropped-away part or a hole of its clip isn't a hit.
         return schema({{"doc", doc()},
                        {"page", page_arg()},
                        {"point", Arr(Num()).count(2).d("[x,y] in top-left-origin points")}},
                       {"doc", "page", "point"});
     }},
    {"page_images", "List page images", "edit.edit_text", Flag::read_only,
     "The raster images and grouped Form artwork a page draws: number, full placement rect and "
     "visible_rect after page/path clipping (top-left-origin points; null if fully hidden), kind "
     "(image or form), pixel size ([0,0] for forms) and resource name. Forms include nested "
     "graphics and are edited as a whole. Numbers count forms and images together in drawing "
     "order, so a page with forms numbers its images differently than before forms were listed: "
     "always take numbers from a fresh page_images call.",
     [] { return schema({{"doc", doc()}, {"page", page_arg()}}, {"doc", "page"}); }},
    {"image_edit", "Edit an image", "edit.edit_text", Flag::none,
     R"~(Change one of a page's images (image: its number from page_images). Actions: move (rect: new full placement box in top-left-origin points, based on page_images.rect); crop (rect: the part to keep, top-left-origin points; the pixels stay in place and page_images.visible_rect shows the result; a later move carries the crop along); remove_crop (remove a crop created by Dovel while preserving clipping paths from the original document); rotate (quarters: quarter turns clockwise, default 1); rotate_by (degrees: any angle clockwise about the visible centre; the box in page_images then becomes the turned image's bounding box); transform (matrix: 6 numbers [a, b, c, d, e, f] in top-left-origin points, applied after the current placement so a point (x, y) of the image moves to (a·x + c·y + e, b·x + d·y + f); finite, with a·d − b·c not 0); flip_horizontal and flip_vertical (reflect left/right or top/bottom on the displayed page; both flip actions follow the page rotation); replace (path: the image file drawn in the same place); delete; ungroup (Form artwork only: its content is drawn in place, so its text becomes editable with text_paragraphs/text_edit and its pictures separate; refused for knockout groups, for transparency groups that blend inside, are drawn translucent or blend in a colour space other than the page's, and for forms whose /DefaultGray, /DefaultRGB or /DefaultCMYK the page doesn't share); bring_to_front, send_to_back, bring_forward and send_backward (reorder stacking order among content on the page; errors when the image is already at the requested limit; arranging an added image converts it into an ordinary page image). Undoable. The selected image crop transforms with its pixels, isolating shared path scopes while retaining neighboring painting. Text-outline clips return a clear error. Rotation/flip use the visible centre. Form artwork supports move/resize/rotate/flip/delete as a group; replace and image_save only support raster images.)~",
     [] {
         // Only action is required beyond the target; the other properties serve particular
         // actions, as their descriptions say: rect for move and crop, path for replace, and so
         // on. Matrix [1, 0, 0, 1, 10, 20] moves a point (x, y) to (x + 10, y + 20), which is
         // right and down because y grows downwards; [0, 1, -1, 0, 0, 0] is a clockwise quarter
         // turn, and its a·d − b·c is 1. Reordering or ungrouping can change the numbering, which
         // follows drawing order, so take numbers from page_images again before the next edit. A
         // new action must go into this list and the prose above.
         return schema(
             {{"doc", doc()},
              {"page", page_arg()},
              {"image", Int().min(1).d("The 1-based number from page_images.")},
              {"action", Str().one_of({"move", "crop", "rotate", "rotate_by", "transform",
                                       "flip_horizontal", "flip_vertical", "replace", "delete",
                                       "bring_to_front", "send_to_back", "bring_forward",
                                       "send_backward", "remove_crop", "ungroup"})
                             .d("The change to make.")},
              {"rect", rect4("For move: the new full placement box; for crop: the part to keep; "
                             "top-left-origin points.")},
              {"quarters", Int().d("For rotate: quarter turns clockwise, default 1.")},
              {"degrees", Num().d("For rotate_by: any angle clockwise about the visible "
                                  "centre.")},
              {"matrix", Arr(Num()).count(6).d("For transform: 6 numbers [a, b, c, d, e, f] in "
                                               "top-left-origin points.")},
              {"path", Str().d("For replace: the image file drawn in the same place.")}},
             {"doc", "page", "image", "action"});
     }},
    {"image_save", "Save image as", "edit.edit_text", Flag::destructive,
     "Write one of a page's raster images (forms are refused) to path: JPEG images unchanged, "
     "others as PNG (the extension is added when missing).",
     [] {
         // The number counts forms too, so on a page drawing an image, a form and another image,
         // the second image is 3, and 2 is refused. The written name may differ from path: "logo"
         // becomes "logo.png" for an image saved as PNG.
         return schema({{"doc", doc()},
                        {"page", page_arg()},
                        {"image", Int().min(1).d("The 1-based number from page_images.")},
                        {"path", Str().d("The file to write; the extension is added when "
                                         "missing.")}},
                       {"doc", "page", "image", "path"});
     }},
};

}  // namespace

// The one way out of the unnamed namespace for this table. The span copies nothing and takes its
// length from the array, so an added row is included without further changes, and it stays valid
// for the whole run because the array has static storage.
std::span<const Row> content_rows() { return kContentRows; }

}  // namespace dovel_automation::tools::detail
