// Form data files from bytes: the first byte picks whether the form keeps
// its template (so that the import lays it out again and runs its
// calculations), the rest is the data file. It is decoded, recognised and,
// as XFA data, imported into a copy of a small generated XFA form (one field
// of each kind), whose fields then follow the datasets and are written
// back. Decoding refuses only with its two messages, FDF only for "%FDF",
// a decoded text is UTF-8; no input ends the process.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common.h"
#include "engine/edit/run.h"
#include "engine/xfa/test_forms.h"
#include "engine/xfa_form.h"
#include "forms/utf8.h"
#include "xfa/data/import.h"

namespace {

namespace test_forms = dovel_engine::xfa::test_forms;
namespace xfa_form = dovel_engine::xfa_form;

const test_forms::Fixture& form() {
    static const test_forms::Fixture f = test_forms::open_form(test_forms::kinds_form(
        "<t>hello</t><c>Yes</c><r>B</r><l><value>a</value></l><k>2</k><row><x>1</x></row>",
        "<event activity=\"calculate\"><script>1;</script></event>"));
    return f;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const bool scripts = in.flag();
    const auto bytes = in.rest();
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto decoded = xfa_form::decode_data_file(bytes);
    (void)xfa_form::is_xfa_data_file(raw);
    (void)xfa_form::image_content_type(bytes);
    if (!decoded) {
        check(decoded.error() == xfa_form::kNotText ||
              decoded.error().starts_with("the data file's encoding "));
        return 0;
    }
    const bool fdf = std::holds_alternative<xfa_form::FdfFile>(*decoded);
    check(fdf == raw.starts_with("%FDF"));
    if (fdf) return 0;
    const auto& text = std::get<std::string>(*decoded);
    check(dovel_forms::utf8::valid(text));
    if (!xfa_form::is_xfa_data_file(text)) return 0;
    const auto& f = form();
    auto cos = f.cos.clone();
    auto imported = dovel_xfa::data::import::import_data(cos, text, std::nullopt, std::nullopt);
    if (!imported) return 0;
    dovel_engine::edit::run::EditCtx ctx;
    if (scripts) ctx.xfa_template = f.form;
    xfa_form::xfa_after_data_change(cos, ctx, true);
    std::optional<dovel_cos::object::ObjRef> state = imported->stream;
    (void)xfa_form::xfa_sync_datasets(cos, f.form.get(), state);
    return 0;
}
