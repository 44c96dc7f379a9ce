// HarfBuzz loaded on first use. The shaper is the only user of HarfBuzz, and
// most runs of the program never shape text (reading, drawing and checking
// files do not), yet a library linked at build time is loaded and relocated
// at every start, with the libraries it needs itself (GLib, PCRE2,
// Graphite): about 1 MB resident for nothing. So the program is not linked
// against it: the HarfBuzz functions the shaper calls are defined here, each
// passing its call on to the library's own function, which is looked up
// once, the library being opened by the first call of any of them.
//
// Without the library (it is installed with the program's other libraries)
// every function answers as HarfBuzz does for an empty object: no data, no
// glyphs, no layout tables, so shaping refuses the text instead of failing.
#include <dlfcn.h>

#include <hb-ot.h>
#include <hb.h>

namespace {

// Opens the library at the first call and keeps the handle for the life of the process; it is
// never closed, so the function pointers taken from it stay valid. A failed open is remembered
// too: the null is kept and no later call tries again. C++ makes the initialisation of a local
// static run once even when several threads arrive together.
void* harfbuzz_handle() {
    // RTLD_NOW resolves the library's symbols here, so a library that can't be fully bound gives
    // null at this point rather than failing in the middle of a later call. RTLD_LOCAL keeps its
    // names out of the global scope.
    static void* const handle = ::dlopen("libharfbuzz.so.0", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// F is a function type, taken by the callers from the HarfBuzz header with decltype, so the
// pointer has the declared signature without it being written out again. The name string must
// match the function in decltype, because nothing checks the cast.
template <class F>
F* harfbuzz_entry(const char* name) {
    void* handle = harfbuzz_handle();
    // The lookup goes through the handle, which searches the library and its dependencies. A
    // search of the global scope could find the function of the same name defined in this program,
    // which would then call itself without end.
    return handle ? reinterpret_cast<F*>(::dlsym(handle, name)) : nullptr;
}

}  // namespace

extern "C" {

// The pattern of all the functions below: a local static holds the library's function, found at
// the first call, and a null one selects the empty answer. Without the library the create
// functions return null, and that null goes on into the other functions here, which test only
// their own pointer and never look into the object.
hb_blob_t* hb_blob_create(const char* data, unsigned int length, hb_memory_mode_t mode, void* user_data,
                          hb_destroy_func_t destroy) {
    static auto* const f = harfbuzz_entry<decltype(hb_blob_create)>("hb_blob_create");
    return f ? f(data, length, mode, user_data, destroy) : nullptr;
}

void hb_blob_destroy(hb_blob_t* blob) {
    static auto* const f = harfbuzz_entry<decltype(hb_blob_destroy)>("hb_blob_destroy");
    if (f) f(blob);
}

unsigned int hb_blob_get_length(hb_blob_t* blob) {
    static auto* const f = harfbuzz_entry<decltype(hb_blob_get_length)>("hb_blob_get_length");
    return f ? f(blob) : 0;
}

// The length is written in the empty case as well, so a caller never reads an unset count beside
// the null data. The pointer to it may be null.
const char* hb_blob_get_data(hb_blob_t* blob, unsigned int* length) {
    static auto* const f = harfbuzz_entry<decltype(hb_blob_get_data)>("hb_blob_get_data");
    if (f) return f(blob, length);
    if (length) *length = 0;
    return nullptr;
}

hb_face_t* hb_face_create(hb_blob_t* blob, unsigned int index) {
    static auto* const f = harfbuzz_entry<decltype(hb_face_create)>("hb_face_create");
    return f ? f(blob, index) : nullptr;
}

// Without the library there is nothing to release, since hb_face_create gave null; the same holds
// for the other destroy functions.
void hb_face_destroy(hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_face_destroy)>("hb_face_destroy");
    if (f) f(face);
}

void hb_face_make_immutable(hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_face_make_immutable)>("hb_face_make_immutable");
    if (f) f(face);
}

// The blob returned is a reference the caller owns and gives back with hb_blob_destroy. A null one
// from the empty case has length 0 in hb_blob_get_length.
hb_blob_t* hb_face_reference_table(const hb_face_t* face, hb_tag_t tag) {
    static auto* const f = harfbuzz_entry<decltype(hb_face_reference_table)>("hb_face_reference_table");
    return f ? f(face, tag) : nullptr;
}

// The empty answer is 0 units per em, so a caller must test the value before dividing by it.
unsigned int hb_face_get_upem(const hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_face_get_upem)>("hb_face_get_upem");
    return f ? f(face) : 0;
}

unsigned int hb_face_get_glyph_count(const hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_face_get_glyph_count)>("hb_face_get_glyph_count");
    return f ? f(face) : 0;
}

hb_font_t* hb_font_create(hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_font_create)>("hb_font_create");
    return f ? f(face) : nullptr;
}

void hb_font_destroy(hb_font_t* font) {
    static auto* const f = harfbuzz_entry<decltype(hb_font_destroy)>("hb_font_destroy");
    if (f) f(font);
}

void hb_font_make_immutable(hb_font_t* font) {
    static auto* const f = harfbuzz_entry<decltype(hb_font_make_immutable)>("hb_font_make_immutable");
    if (f) f(font);
}

// The empty case reports failure and also sets the glyph to 0, the missing glyph, so the output is
// defined whether or not the caller looks at the result.
hb_bool_t hb_font_get_nominal_glyph(hb_font_t* font, hb_codepoint_t unicode, hb_codepoint_t* glyph) {
    static auto* const f = harfbuzz_entry<decltype(hb_font_get_nominal_glyph)>("hb_font_get_nominal_glyph");
    if (f) return f(font, unicode, glyph);
    if (glyph) *glyph = 0;
    return false;
}

hb_buffer_t* hb_buffer_create(void) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_create)>("hb_buffer_create");
    return f ? f() : nullptr;
}

void hb_buffer_destroy(hb_buffer_t* buffer) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_destroy)>("hb_buffer_destroy");
    if (f) f(buffer);
}

void hb_buffer_reset(hb_buffer_t* buffer) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_reset)>("hb_buffer_reset");
    if (f) f(buffer);
}

void hb_buffer_set_cluster_level(hb_buffer_t* buffer, hb_buffer_cluster_level_t cluster_level) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_set_cluster_level)>("hb_buffer_set_cluster_level");
    if (f) f(buffer, cluster_level);
}

void hb_buffer_add_utf32(hb_buffer_t* buffer, const uint32_t* text, int text_length, unsigned int item_offset,
                         int item_length) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_add_utf32)>("hb_buffer_add_utf32");
    if (f) f(buffer, text, text_length, item_offset, item_length);
}

// The guess is made from the text in the buffer, so the text has to be added first. A direction
// set afterwards with hb_buffer_set_direction replaces the guessed one.
void hb_buffer_guess_segment_properties(hb_buffer_t* buffer) {
    static auto* const f =
        harfbuzz_entry<decltype(hb_buffer_guess_segment_properties)>("hb_buffer_guess_segment_properties");
    if (f) f(buffer);
}

void hb_buffer_set_direction(hb_buffer_t* buffer, hb_direction_t direction) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_set_direction)>("hb_buffer_set_direction");
    if (f) f(buffer, direction);
}

// Shaping works in place: the characters in the buffer are replaced by glyphs, which the two
// getters below then read. Nothing is returned, so a missing library shows only as a glyph count
// of 0 from those getters.
void hb_shape(hb_font_t* font, hb_buffer_t* buffer, const hb_feature_t* features, unsigned int num_features) {
    static auto* const f = harfbuzz_entry<decltype(hb_shape)>("hb_shape");
    if (f) f(font, buffer, features, num_features);
}

hb_glyph_info_t* hb_buffer_get_glyph_infos(hb_buffer_t* buffer, unsigned int* length) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_get_glyph_infos)>("hb_buffer_get_glyph_infos");
    if (f) return f(buffer, length);
    if (length) *length = 0;
    return nullptr;
}

// Runs parallel to the glyph infos: entry i here places glyph i there. Both give a count of 0 in
// the empty case, so a loop over either never touches the null array.
hb_glyph_position_t* hb_buffer_get_glyph_positions(hb_buffer_t* buffer, unsigned int* length) {
    static auto* const f = harfbuzz_entry<decltype(hb_buffer_get_glyph_positions)>("hb_buffer_get_glyph_positions");
    if (f) return f(buffer, length);
    if (length) *length = 0;
    return nullptr;
}

hb_bool_t hb_ot_layout_has_substitution(hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_ot_layout_has_substitution)>("hb_ot_layout_has_substitution");
    return f ? f(face) : false;
}

hb_bool_t hb_ot_layout_has_positioning(hb_face_t* face) {
    static auto* const f = harfbuzz_entry<decltype(hb_ot_layout_has_positioning)>("hb_ot_layout_has_positioning");
    return f ? f(face) : false;
}

// Without the library script_index is not written and keeps whatever the caller put in it, so it
// needs a value beforehand if it is read after a false result.
hb_bool_t hb_ot_layout_table_find_script(hb_face_t* face, hb_tag_t table_tag, hb_tag_t script_tag,
                                         unsigned int* script_index) {
    static auto* const f =
        harfbuzz_entry<decltype(hb_ot_layout_table_find_script)>("hb_ot_layout_table_find_script");
    return f ? f(face, table_tag, script_tag, script_index) : false;
}

// Two counts come back: the result is the total number of tags, while language_count goes in as
// the room in language_tags and comes out as the number written. A caller offering room for 16
// gets 0 in both without the library, and its array is left as it was.
unsigned int hb_ot_layout_script_get_language_tags(hb_face_t* face, hb_tag_t table_tag, unsigned int script_index,
                                                   unsigned int start_offset, unsigned int* language_count,
                                                   hb_tag_t* language_tags) {
    static auto* const f =
        harfbuzz_entry<decltype(hb_ot_layout_script_get_language_tags)>("hb_ot_layout_script_get_language_tags");
    if (f) return f(face, table_tag, script_index, start_offset, language_count, language_tags);
    if (language_count) *language_count = 0;
    return 0;
}

unsigned int hb_ot_layout_language_get_feature_tags(hb_face_t* face, hb_tag_t table_tag, unsigned int script_index,
                                                    unsigned int language_index, unsigned int start_offset,
                                                    unsigned int* feature_count, hb_tag_t* feature_tags) {
    static auto* const f =
        harfbuzz_entry<decltype(hb_ot_layout_language_get_feature_tags)>("hb_ot_layout_language_get_feature_tags");
    if (f) return f(face, table_tag, script_index, language_index, start_offset, feature_count, feature_tags);
    // Cleared for the same reason as the language count: left alone, it would still hold the
    // caller's capacity and pass for that many tags.
    if (feature_count) *feature_count = 0;
    return 0;
}

}  // extern "C"
