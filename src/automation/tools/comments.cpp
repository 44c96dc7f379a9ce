// Comment, stamp and signature tools: comments and their replies, XFDF copy and paste,
// custom stamps, Fill & Sign, digital IDs, signing and trust.
#include "automation/tools/rows.h"

namespace dovel_automation::tools::detail {
namespace {

// A fraction from 0 (invisible) to 1 (opaque), so half is 0.5 and a percentage such as 50 is out
// of range. The bounds are written as whole numbers, and the catalogue test allows just two float
// values in all the schemas. comment_add and comment_edit use this for their three opacities each,
// with the text saying which part of the comment is meant.
Json opacity(const char* what) { return Num().min(0).max(1).d(what); }
// The schema of a single ending. comment_add wraps it in an array of one or two, so that a line
// can have a different name at each end: ["None", "OpenArrow"] puts an arrowhead on the end only.
Json line_endings() {
    return Str().one_of({"None", "Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow", "Butt",
                         "ROpenArrow", "RClosedArrow", "Slash"});
}

// The picture of a signature, given in one of three ways. The lower and upper bound on the number
// of properties together enforce the choice: an empty object fails the lower one, and image with
// text fails the upper one. A fourth way would need its own property here and a mention in the
// description of sign_document. Strokes are nested three deep: a list of strokes, each a list of
// points, each a pair of numbers. So [[[0, 0], [1, 0.5]]] is one stroke with two points.
Json signature_graphic() {
    return Obj()
        .props(obj({{"image", Str().d("A PNG or JPEG file.")},
                    {"text", Str().d("Typed in the script font.")},
                    {"strokes", Arr(Arr(Arr(Num()).count(2)))}}))
        .min_props(1)
        .max_props(1)
        .d("Exactly one of image, text or strokes.");
}

// Each switch is optional and keeps its default when absent: {"reason": true} adds the reason
// while the name, date and labels stay on. The defaults are given in words only, so the code that
// reads the object has to apply the same values. The description of sign_document repeats them;
// change both together.
Json signature_appearance() {
    return Obj()
        .props(obj({{"name", Bool().d("Default true.")},
                    {"date", Bool().d("Default true.")},
                    {"labels", Bool().d("Default true.")},
                    {"reason", Bool().d("Default false.")},
                    {"location", Bool().d("Default false.")},
                    {"distinguished_name", Bool().d("Default false.")}}))
        .closed()
        .d("What a visible signature shows; items not given keep their default.");
}

// Goes with signature_appearance: that one decides which items are shown, this one which words
// stand before them, and the two share key names such as reason and date. A label replaces the
// default as a whole, including its separator, so another wording for "Reason: " has to bring its
// own colon and space. The length limit and the character range are stated in the text and not as
// schema keywords.
Json signature_labels() {
    return Obj()
        .props(obj({{"signed_by", Str().d("Above the name (default \"Digitally signed by\").")},
                    {"distinguished_name",
                     Str().d("Before the certificate's subject (default \"DN: \").")},
                    {"reason", Str().d("Default \"Reason: \".")},
                    {"location", Str().d("Default \"Location: \".")},
                    {"date", Str().d("Default \"Date: \".")}}))
        .closed()
        .d("The words of a visible signature's labels (at most 200 characters each, Western "
           "European characters only); labels not given stay English.");
}

// Each row holds the name, the title, the command id or nullptr, the flag, the description and a
// function that builds the argument schema. The schema isn't built here but each time the
// catalogue makes an entry from the row. The order of the rows doesn't affect the listing. A new
// row needs its name in the order list of the catalogue, or it won't appear, and it changes the
// counts in the catalogue test. The catalogue keeps pointers to these rows, so the array has to
// live as long as the program.
const Row kCommentRows[] = {
    {"stamp_custom", "Add a custom stamp", "comment.stamp", Flag::none,
     "Stamp a picture: a PDF page (file_page, default 1, kept as vector content in a form "
     "XObject) or an image file. Either centred at at [x, y] (points from the top-left of the "
     "displayed page) at its natural size, at most 200 pt, or fitted inside rect [x0, y0, x1, "
     "y1] (the same coordinates; each side 1–14400 pt), scaled to keep its shape and centred in "
     "the box. Like at, rect is not clipped to the page. Pass at or rect, not both. name labels "
     "it (default: the file name). line adds a text line under the picture with {name} (the "
     "author), {date} and {time} filled in now, as a dynamic stamp. Undoable.",
     [] {
         // Neither at nor rect is required, because either can place the stamp; that they exclude
         // each other is said in the description only. at is spelled out instead of using point(),
         // so that it can say it means the centre. The limit of 200 on line applies to the text as
         // passed in, with {name}, {date} and {time} not yet filled in.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The 1-based page.")},
                        {"path", Str().d("The PDF or image file.")},
                        {"at", Arr(Num()).count(2).d("The stamp's centre [x, y].")},
                        {"rect", rect4("The box to fit it in.")},
                        {"file_page", Int().min(1).d("The page of a PDF file (default 1).")},
                        {"name", Str().d("The stamp's label.")},
                        {"author", Str()},
                        {"line", Str().max_len(200).d("A text line under the picture.")}},
                       {"doc", "page", "path"});
     }},
    {"comment_list", "List comments", nullptr, Flag::read_only,
     "List every comment (annotation other than links, form widgets and pop-ups) with its page, "
     "index, id, type, author, text, date, rectangle, colour, review status, checkmark and "
     "replies (each with its own status and checkmark), the points that shape a line, polygon "
     "or callout, and a callout's text box. Annotations grouped with a comment (/RT /Group) are "
     "listed once, as that comment with its attributes, and named in its group; comment_delete "
     "deletes just the member named (Replace Text's strikeout and caret go together).",
     [] { return schema({{"doc", doc()}, {"page", Int().min(1).d("Only this page.")}}, {"doc"}); }},
    {"comment_add", "Add a comment", nullptr, Flag::none,
     R"~(Add a comment of the given type. Geometry is in points with the origin at the top-left of the displayed page, y down (as in page_render images at 72 dpi and text_find rects). What each type takes:
- note: at [x, y], the icon's top-left;
- stamp: at [x, y], its centre, and stamp, one of approved, completed, confidential, draft, final, for comment, for public release, information only, not approved, not for public release, preliminary results, void, accepted, initial here, rejected, sign here, witness; dynamic true makes the dynamic approved, confidential, received, reviewed or revised stamp with a By … at … line;
- highlight, underline, strikeout, squiggly: find (the text to mark; every match with all true) or quads;
- rectangle, oval, textbox: rect [x0, y0, x1, y1];
- line, arrow: from and to. An arrow without endings is None then OpenArrow.
- ink: strokes [[[x, y], …], …];
- polygon, cloud, polyline (connected lines): points [[x, y], …];
- callout: rect (its text box), to (the point the arrow touches), optional knee;
- caret (inserted text): at, the insertion point on the baseline;
- replace (Replace Text): find or quads as for highlight, and contents, the replacement;
- attachment: path (the file), at, optional icon (PushPin, Paperclip, Graph, Tag).
Undoable. Thai in a text box or callout is drawn from Dovel's built-in Thai face (a build without one refuses it). Other text that a text box, callout or stamp draws in the standard fonts and that they can't draw (Chinese, Greek) is saved as typed and drawn as `?`; warnings in the result says so.)~",
     [] {
         // One flat schema serves all twenty types, so only doc, page and type can be required.
         // What a type needs beyond that, such as from and to for an arrow, is told by the
         // description, and the code that runs the tool has to check it. A new type therefore
         // needs an entry in the list here and a line in the description. Each of the quads is
         // eight numbers, the x and y of four corners. points needs at least two entries, the
         // fewest that make a line.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The 1-based page.")},
              {"type", Str().one_of({"note", "highlight", "underline", "strikeout", "squiggly",
                                     "replace", "rectangle", "oval", "line", "arrow", "ink",
                                     "freehand_highlight", "textbox", "stamp", "polygon",
                                     "cloud", "polyline", "callout", "caret", "attachment"})},
              {"path", Str().d("attachment: the file to attach.")},
              {"points", Arr(point()).min_items(2)},
              {"knee", point()},
              {"contents", Str().d("The comment text (what a text box shows).")},
              {"author", Str()},
              {"at", point()},
              {"rect", rect4()},
              {"from", point()},
              {"to", point()},
              {"find", Str().d("Text on the page to mark up (case-insensitive).")},
              {"all", Bool().d("Mark every match of `find` on the page, not just the first.")},
              {"quads", Arr(Arr(Num()).count(8))},
              {"stamp", Str().d("The stamp's name.")},
              {"dynamic", Bool()},
              {"strokes", Arr(Arr(point()))},
              {"icon", Str().d("note: Comment, Note, Help, Insert, Key, NewParagraph, Paragraph "
                               "(the standard names), Check, Circle, Cross, CrossHairs, Star, "
                               "RightArrow, UpArrow; attachment: PushPin, Paperclip, Graph, "
                               "Tag.")},
              {"color", color()},
              {"fill", color()},
              {"opacity", opacity("The whole comment's opacity (its line or border's, where its "
                                  "fill or text has its own).")},
              {"fill_opacity", opacity("The fill's own opacity: rectangle, oval, polygon, cloud, "
                                       "text box, typewriter text or callout.")},
              {"text_opacity", opacity("The text's own opacity: text box, typewriter text or "
                                       "callout.")},
              {"width", Num().min(0).d("Line width in points.")},
              {"border_shape", Str().one_of({"rectangle", "oval", "circle"}).d(
                                   "A text box's or typewriter text's border shape: an oval or a "
                                   "circle goes around the text box.")},
              {"endings", Arr(line_endings()).min_items(1).max_items(2).d(
                              "Line endings. Two names (start, end) for a line, arrow or "
                              "polyline; one name for a callout.")},
              {"ortho", Bool().d("line/arrow/polygon/cloud/polyline: hold each end or corner "
                                 "level or plumb with the one before, whichever is nearer "
                                 "(Shift while drawing).")},
              {"font_size", Num().xmin(0)}},
             {"doc", "page", "type"});
     }},
    {"comment_reply", "Reply to a comment", nullptr, Flag::none,
     "Add a reply to a comment's thread; name the comment by id, or by page and index. "
     "Undoable.",
     [] {
         // comment_ref takes the tool's own properties and completes them with those that name the
         // comment. doc is required below but not listed here, so it has to come from comment_ref;
         // the catalogue test fails for a required name without a property. The comment can be
         // named by id or by page and index, and since either will do, none of these is required.
         // comment_delete has no arguments of its own and passes an empty object in the same way.
         return tools::schema(comment_ref(obj({{"text", Str().min_len(1).d("The reply.")},
                                               {"author", Str()}})),
                              {"doc", "text"});
     }},
    {"comment_set_status", "Set a comment's status", nullptr, Flag::none,
     "Set a comment's review status (none, accepted, rejected, cancelled or completed), "
     "recorded as a status reply. Undoable.",
     [] {
         // status is required although "none" is one of its values: leaving it out is not the same
         // as asking for no status. The author is optional and belongs to the reply that records
         // the status, as in comment_reply.
         return tools::schema(
             comment_ref(obj({{"status", Str().one_of({"none", "accepted", "rejected",
                                                       "cancelled", "completed"})},
                              {"author", Str()}})),
             {"doc", "status"});
     }},
    {"sign_list", "List and validate signatures", nullptr, Flag::read_only,
     "Every signature field with its validation: status (valid, unknown = intact but the signer "
     "isn't trusted, invalid, unsigned), signer and certificate, date, reason, location, "
     "certification level, page and rect, whether the program draws that state into the "
     "signature's own appearance as displayed (verdict_shown; never written to the file), the "
     "revision the signature covers and the changes made after signing (none, allowed, "
     "disallowed), with explanations of each finding.",
     [] { return schema({{"doc", doc()}}, {"doc"}); }},
    {"sign_id_create", "Create a digital ID", nullptr, Flag::none,
     "Create a self-signed digital ID and save it as a password-protected .p12 file. Default "
     "key: 2048-bit RSA, valid 5 years.",
     [] {
         // Only the name, the password and the path are required. With key and years left out, the
         // ID is a 2048-bit RSA one valid for 5 years; these defaults stand in the description
         // only, so a change to them has to be made there too. The password must have at least 8
         // characters. The schema doesn't bound country, it only says that a two-letter code is
         // expected.
         return schema(
             {{"name", Str().min_len(1).d("The holder's name.")},
              {"organization", Str()},
              {"unit", Str()},
              {"email", Str()},
              {"country", Str().d("Two-letter country code.")},
              {"key", Str().one_of({"rsa2048", "rsa3072", "rsa4096", "p256"})},
              {"years", Int().min(1).max(50).d("Validity in years.")},
              {"password", Str().min_len(8).d("The password of the file.")},
              {"path", Str().d("The .p12 file to write.")}},
             {"name", "password", "path"});
     }},
    {"sign_windows_ids", "List Windows store digital IDs", "sign.digital", Flag::read_only,
     "The signing identities in the Current User Personal certificate store of Windows, with "
     "certificate details and the \"windows:\" reference that sign_document takes. Private keys "
     "remain in CNG; Windows may ask permission to use them. unusable lists the store's other "
     "certificates with why they can't sign (no private key, an unsupported key type, a key CNG "
     "can't open).",
     [] { return schema({}, {}); }},
    {"sign_keychain_ids", "List Keychain digital IDs", "sign.digital", Flag::read_only,
     "On macOS, the signing identities in the user's keychains, with certificate details and "
     "the \"keychain:\" reference that sign_document takes. The private keys stay in the "
     "Keychain, which may ask the user to allow their use.",
     [] { return schema({}, {}); }},
    {"sign_document", "Sign a document", "sign.digital", Flag::none,
     "Sign with a digital ID — a .p12 or .pfx path, on macOS a Keychain identity "
     "keychain:<common name or fingerprint> from sign_keychain_ids, or on Windows a store "
     "identity windows:<common name or fingerprint> from sign_windows_ids — and save the signed "
     "file to out; signing always saves, and the document then shows the signed file. It signs "
     "an existing empty signature field (field) or a new one on page at rect (omit rect for an "
     "invisible signature). certify no_changes, form_fill or comments makes a certification "
     "signature. graphic shows a picture where the signer's name would be large: {\"image\": "
     "path} (PNG or JPEG), {\"text\": name} (typed in the Fill & Sign script font) or "
     "{\"strokes\": [[[x, y], …], …]} (y up, the drawing pad 1 wide); it needs a visible "
     "signature. appearance chooses what a visible signature shows (default: name, date and "
     "labels; reason, location and distinguished_name are off unless turned on). labels gives "
     "the words of its labels, for example in another language, each including its separator; "
     "each must be in Western European characters (Windows-1252), the only ones the signature's "
     "font draws, or the call is refused naming the label and character. PAdES B-B, SHA-256 "
     "(SHA-384 for P-384 keys). On a dynamic (XFA) form, run_form_scripts true runs the field's "
     "own signing scripts: preSign just before signing, so that what it changes is signed too "
     "(form_scripts.changed lists each field it changed, with the values before and after), and "
     "postSign after, left unsaved; without it they don't run, and form_scripts.skipped says "
     "that the field has them.",
     [] {
         // out is required because signing always saves a file. The password is optional, as id
         // may also be a keychain: or windows: reference instead of a password-protected file. The
         // place of the signature is given either by field, for an existing empty field, or by
         // page and rect for a new one; without rect the new signature is invisible, and then
         // graphic has nowhere to go. The schema can't express these links between arguments, so
         // the description carries them. The nested objects come from the three builders at the
         // top.
         return schema(
             {{"doc", doc()},
              {"id", Str().d("Digital ID file (.p12 / .pfx), keychain: reference on macOS, or "
                             "windows: reference on Windows.")},
              {"password", Str().d("The digital ID's password.")},
              {"field", Str().d("An existing empty signature field.")},
              {"page", Int().min(1).d("The page of a new signature field.")},
              {"rect", rect4("The new field's rectangle; omit for an invisible signature.")},
              {"reason", Str()},
              {"location", Str()},
              {"contact", Str()},
              {"certify", Str().one_of({"no_changes", "form_fill", "comments"})},
              {"graphic", signature_graphic()},
              {"appearance", signature_appearance()},
              {"labels", signature_labels()},
              {"out", Str().d("Where to save the signed document.")},
              {"run_form_scripts", Bool().d("Run a dynamic form's preSign and postSign scripts "
                                            "for the field (default false).")}},
             {"doc", "id", "out"});
     }},
    {"sign_trust", "Trust certificates", nullptr, Flag::none,
     "Add certificates (.cer/.crt/.pem/.der, a .p7b/.p7c bundle, or the certificates in a .p12 "
     "with `password`) to the trusted certificates used to validate signatures, or clear the "
     "list (clear: true). Every open document is revalidated. Returns the trusted list.",
     [] {
         // Nothing is required, since a call either adds the files in paths or clears the list.
         // The empty list is still passed on, because each schema must have a required array, and
         // the catalogue test names this tool among the thirteen that require nothing. There is
         // one password for the whole call, so it is shared by all the .p12 files in paths.
         return schema({{"paths", Arr(Str()).d("The certificate files.")},
                        {"password", Str().d("The password of a .p12 file.")},
                        {"clear", Bool()}},
                       {});
     }},
    {"comment_mark", "Mark a comment with a checkmark", nullptr, Flag::none,
     "Mark or unmark a comment with a checkmark, recorded as a private reply; name the comment "
     "by id, or by page and index. Undoable.",
     [] {
         // Since marked defaults to true, a call that only names the comment sets the checkmark,
         // and {"marked": false} takes it off. comment_lock follows the same pattern with locked.
         // In both, the default is written in the text of the property, so the code behind the
         // tool has to treat a missing value as true.
         return tools::schema(
             comment_ref(obj({{"marked", Bool().d("Default true.")}, {"author", Str()}})), {"doc"});
     }},
    {"comment_lock", "Lock a comment", nullptr, Flag::none,
     "Lock or unlock a comment (Properties ▸ Locked). Locked comments can't be moved, resized, "
     "restyled or deleted; their text stays editable. Undoable.",
     [] { return tools::schema(comment_ref(obj({{"locked", Bool().d("Default true.")}})), {"doc"}); }},
    {"comments_hide", "Hide all comments", "comment.hide_all", Flag::none,
     "Hide or show every comment on the page (fields and links still draw). A view setting: the "
     "file doesn't change.",
     [] { return schema({{"doc", doc()}, {"hidden", Bool().d("Default true.")}}, {"doc"}); }},
    {"comments_summarize", "Summarize comments", "comment.summarize", Flag::none,
     "Make a PDF summarising every comment (number, author, type, date, text, replies), sorted "
     "by page, author, date or type as sort says; the PDF goes to out, or opens as a new unsaved "
     "document when out is omitted.",
     [] {
         // out and open come from shared builders. The catalogue test compares them with those of
         // page_extract, so a wording meant for this tool alone would fail there. With out
         // omitted, the summary opens as a new unsaved document, which is why only doc is
         // required.
         return schema({{"doc", doc()},
                        {"sort", Str().one_of({"page", "author", "date", "type"})},
                        {"out", out_arg()},
                        {"open", open_arg()}},
                       {"doc"});
     }},
    {"comment_edit", "Edit a comment", nullptr, Flag::none,
     "Change a comment's text, colour, opacity (the whole comment's, or its fill's and text's "
     "own), line width, font size (text box, typewriter, callout), fill (rectangle, oval, "
     "polygon, text box, callout; \"none\" removes it), border colour (text box, typewriter, "
     "callout; \"text\" gives it the text's colour again), rectangle (rectangle, oval, text box, "
     "stamp, or a callout's text box: its arrow point stays and its leader line re-attaches), "
     "position (move [dx, dy] in points) or shape (points, as comment_list gives them); name "
     "the comment by id, or by page and index. Stamps keep their original appearance when "
     "resized. One undo step.",
     [] {
         // Every change is optional, so that one call can alter several things in a single undo
         // step. fill and border_color are plain strings and don't use color(), because they also
         // take the words "none" and "text". points accepts a single entry, unlike in comment_add,
         // since a callout may be given its arrow point alone and keep its knee. move borrows
         // point() for an offset [dx, dy]: any bound added to point() would restrict offsets as
         // well. Setting opacity drops the separate opacities of fill and text.
         return tools::schema(
             comment_ref(obj(
                 {{"contents", Str().d("The new text.")},
                  {"color", color()},
                  {"opacity", opacity("The whole comment's opacity: its fill and text drop "
                                      "opacities of their own.")},
                  {"fill_opacity", opacity("The fill's own opacity (rectangle, oval, polygon, "
                                           "cloud, text box, typewriter text, callout); the line "
                                           "or border keeps the comment's.")},
                  {"text_opacity", opacity("The text's own opacity (text box, typewriter text, "
                                           "callout).")},
                  {"width", Num().min(0).d("Line width in points.")},
                  {"fill", Str().d("Interior colour of a rectangle, oval, polygon, text box or "
                                   "callout: #RRGGBB, a colour name, or \"none\" for no fill.")},
                  {"border_color", Str().d("Border colour of a text box, typewriter text or "
                                           "callout: #RRGGBB, a colour name, or \"text\" for the "
                                           "text's colour.")},
                  {"border_shape", Str().one_of({"rectangle", "oval", "circle"}).d(
                                       "A text box's or typewriter text's border shape: an oval "
                                       "or a circle goes around the text, which keeps its "
                                       "place.")},
                  {"font_size", Num().min(1).max(400).d(
                                    "Font size in points of a text box, typewriter text or "
                                    "callout; the box grows to hold the text.")},
                  {"rect", rect4()},
                  {"move", point()},
                  {"points", Arr(point()).min_items(1).d(
                                 "A line's two ends, every corner of connected lines, a polygon "
                                 "or a cloud, or a callout's arrow point and (optionally) knee, in "
                                 "page coordinates. A callout given its arrow point alone keeps "
                                 "the knee it has.")}})),
             {"doc"});
     }},
    {"comment_image_preview", "Preview image signature layers", nullptr, Flag::read_only,
     "Return a PNG of the page without the selected image signature/initials "
     "(layer=background, default), or its embedded image with alpha (layer=image). Includes the "
     "displayed rectangle, document rotation, image_rotation (how far clockwise the image is "
     "shown turned) and annotation opacity. Cache these layers for live placement/resizing; "
     "commit once with comment_edit. Does not change the document or undo history.",
     [] {
         // These two arguments pass their default through def(), where the other rows in this
         // table put it in words. The resolution sets the size of the PNG: a page 612 pt wide
         // gives 612 / 72 * 96 = 816 pixels at 96 dpi and 5100 at the upper limit of 600. Both
         // layers are meant to be fetched once and reused while the image is dragged, with a
         // single comment_edit at the end.
         return tools::schema(
             comment_ref(obj({{"layer", Str().one_of({"background", "image"}).def("background")},
                              {"dpi", Num().min(1).max(600).def(96)}})),
             {"doc"});
     }},
    {"comment_delete", "Delete a comment", nullptr, Flag::destructive,
     "Delete a comment with its pop-up and replies, or one reply (its id, or page and index, "
     "from comment_list) with its pop-up and the replies to it; then the comment and its other "
     "replies stay. Undoable.",
     [] { return tools::schema(comment_ref(Json::object()), {"doc"}); }},
    {"comment_popup", "Open, close or move a comment's pop-up", nullptr, Flag::none,
     "Open or close a comment's pop-up window (open) or move it (rect, in page view coordinates "
     "as comment_list reports). A comment without a pop-up gets one beside it. Text boxes, Fill "
     "& Sign marks and replies have none of their own. Undoable.",
     [] {
         // open and rect are independent and both optional: one shows or hides the window, the
         // other moves it. open has no stated default, unlike marked and locked above, so leaving
         // it out isn't described as a request to open the window. rect uses the coordinates that
         // comment_list reports, so a rectangle read there can be passed back.
         return tools::schema(
             comment_ref(obj({{"open", Bool()}, {"rect", rect4("The pop-up's rectangle.")}})),
             {"doc"});
     }},
    {"comments_copy", "Copy comments", nullptr, Flag::read_only,
     "The XFDF of these comments, each with its replies: what Copy puts on the clipboard. Paste "
     "it into this or another document with comments_paste. `comments`: [[page, index], …], "
     "1-based as comment_list reports them.",
     [] {
         // Several comments are named at once, so this row takes pairs instead of using
         // comment_ref, and both arguments are required. Each pair has exactly two whole numbers
         // starting at 1: [[1, 3], [2, 1]] is the third comment on page 1 and the first on page 2.
         // An empty list is refused by the minimum of one pair. Replies come along with their
         // comment and needn't be listed.
         return schema({{"doc", doc()},
                        {"comments", Arr(Arr(Int().min(1)).count(2)).min_items(1).d(
                                         "[page, index] of each comment.")}},
                       {"doc", "comments"});
     }},
    {"comments_paste", "Paste comments", nullptr, Flag::none,
     "Add the comments of an XFDF text (from comments_copy) to page as new comments: copies "
     "under names of their own, so nothing in the document is replaced and pasting twice gives "
     "two sets; replies keep their copied parent. at [x, y] (points, origin at the top-left of "
     "the displayed page, y down) puts the centre of the copies' bounding box there; without it "
     "they keep their positions. Undoable.",
     [] {
         // at moves the copies as a group and keeps their distances from each other. If their
         // bounding box runs from [100, 100] to [200, 140], its centre is [150, 120], and at [300,
         // 300] shifts every copy by 150 to the right and 180 down. xfdf is the text that
         // comments_copy returns. The page is required even when at is left out, as it says where
         // the copies go.
         return schema({{"doc", doc()},
                        {"page", Int().min(1).d("The 1-based page.")},
                        {"xfdf", Str().d("The XFDF text.")},
                        {"at", point()}},
                       {"doc", "page", "xfdf"});
     }},
    {"fill_sign_add", "Fill & Sign: type text or place a mark", "sign.fill.text", Flag::none,
     "Fill in a form that has no fields: type text (text, default 10 pt; font_size 4–300 pt; "
     "optional color as #RRGGBB for text and date, default black; border 0–12 pt around it, "
     "default none, in its colour or `border_color`), place a check, cross, dot or line, today's "
     "date (in the date-format preference, see fill_sign_date_format, or format; font_size also "
     "applies), or a signature or initials: either text drawn in a script font, or path to a "
     "local PNG or JPEG image up to 4 MiB and 32 megapixels, scaled down to 4 megapixels, "
     "preserving transparency; with scan true, path is a photo of a signature on paper within "
     "the same limits, the signature is found, and the paper, shadows and table around it are "
     "removed, with sensitivity 0–100, default 50, picking up fainter ink when higher. `at` [x, "
     "y] is in points from the top-left of the page: text's top-left, mark's centre, "
     "signature's left edge centred vertically. Image signatures fit within 150 pt wide and 32 "
     "pt tall (24 pt for initials). Creates movable, undoable annotations. Typed Thai is drawn "
     "from Dovel's built-in Thai face (a build without one refuses it); other typed text that "
     "the standard fonts can't draw is saved and drawn as ? (warnings in the result says so); a "
     "typed signature neither the script font nor its fallback can draw is refused (pass `path` "
     "instead).",
     [] {
         // One schema for eight types, with only the four arguments they share required. The point
         // in at means something different for each kind: a signature image 32 pt tall placed at y
         // 400 reaches from 384 to 416, while text starts at its top-left corner. An image keeps
         // its shape inside the limits: 600 by 100 pixels becomes 150 by 25 pt as a signature, but
         // 144 by 24 pt as initials, where the height is the tighter limit. The ranges of
         // font_size, border and sensitivity are repeated in the description; change both
         // together.
         return schema(
             {{"doc", doc()},
              {"page", Int().min(1).d("The 1-based page.")},
              {"type", Str().one_of({"text", "check", "cross", "dot", "line", "date", "signature",
                                     "initials"})},
              {"at", point()},
              {"text", Str().min_len(1).d("The typed text or typed signature.")},
              {"font_size", Num().min(4).max(300).d("For type text or date (default 10 pt).")},
              {"color", color()},
              {"border", Num().min(0).max(12).d("For type text or date: a border around it in "
                                                "points, in the text's colour (default 0, "
                                                "none).")},
              {"border_color", Str().d("With border: its own colour, #RRGGBB or a colour name.")},
              {"border_shape", Str().one_of({"rectangle", "oval", "circle"}).d(
                                   "With border, for type text or date: the border's shape "
                                   "(default rectangle); an oval or a circle goes around the "
                                   "text.")},
              {"path", Str().d("PNG or JPEG for signature/initials; pass either path or text.")},
              {"scan", Bool().d("With path: scan a photo of a signature on paper (default "
                                "false).")},
              {"sensitivity", Int().min(0).max(100).d("With scan: how faint ink may be, 0–100 "
                                                      "(default 50).")},
              {"format", Str().d("For type date: this pattern instead of the date-format "
                                 "preference (for example dd.mm.yyyy).")},
              {"language", Str().d("For type date: month and weekday names in this language "
                                   "code (see fill_sign_date_format) instead of the "
                                   "preference.")},
              {"author", Str()}},
             {"doc", "page", "type", "at"});
     }},
    {"fill_sign_date_format", "Date format for Fill & Sign", nullptr, Flag::none,
     "Read or set the date-format preference, the pattern that Fill & Sign dates use (default "
     "m/d/yyyy). format uses the date codes yyyy, yy, mmmm, mmm, mm, m, dddd, ddd, dd and d; "
     "other runs of y, m or d are refused; H h M s t are time letters and need \\ before them; "
     "\\ shows the next character as is. language sets the language of month and weekday names: "
     "a code from languages, or \"auto\" to follow the app's interface language; English "
     "headless. Returns the format, the language, today in them, unwritable (characters of "
     "today's date that Fill & Sign can't write into a PDF yet, Western European only; "
     "fill_sign_add refuses such a date), the ready-made presets and the languages.",
     [] {
         // Reads the preference when called without arguments and sets whichever of the two is
         // given. The schema checks only the length of the pattern, 1 to 64 characters, so an
         // empty one is refused before its codes are looked at. Which codes are valid is a matter
         // for the tool itself: a run of three y, for instance, is none of the listed codes and is
         // refused there.
         return schema({{"format", Str().min_len(1).max_len(64).d("The date pattern.")},
                        {"language", Str().d("The language code.")}},
                       {});
     }},
};

}  // namespace

// The span takes its length from the array, so adding a row needs no change here. It points
// straight at the static rows without copying them, which keeps the row pointers held by the
// catalogue valid.
std::span<const Row> comment_rows() { return kCommentRows; }

}  // namespace dovel_automation::tools::detail
