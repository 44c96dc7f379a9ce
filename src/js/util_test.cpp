// util.printf, printx, printd and scand: the edge cases as tables, printf
// against the C library's snprintf, printd against GNU date, and scand
// reading back what printd wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "js/format.h"
#include "js/formcalc/dates.h"
#include "js/job.h"
#include "js/test_context.h"

namespace dovel_js {
namespace {

// Runs the script in the realm (the API installed on its first job); the
// completion value's text, or "ERR " and the error's first line.
std::string run_in(session::Realm& realm, const std::string& source) {
    session::Job j;
    j.event = model::Event::doc("Exec");
    j.source = source;
    auto out = realm.run_job(std::move(j));
    // Without a newline find returns npos, and substr then keeps the whole message.
    if (out.error) return "ERR " + out.error->substr(0, out.error->find('\n'));
    // A job without a completion value reads "<undefined>", which keeps it apart from one whose
    // result is the empty string.
    return out.result.value_or("<undefined>");
}

// The realm lives for this one script, so a script that replaces builtins such as Date can't
// affect another test.
std::string eval(const std::string& source) {
    session::Realm realm;
    return run_in(realm, source);
}

// Sets TZ for the scope.
class Zone {
public:
    explicit Zone(const char* tz) {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be valid once the variable changes.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library take up the new TZ. The setting belongs to the whole process,
        // so other threads see it while a Zone is alive.
        tzset();
    }
    ~Zone() {
        // A TZ that was not set is removed again rather than set to an empty text, which the C
        // library treats differently.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Holds borrowed pointers: an expected text built at run time must live until check_cases returns.
struct Case {
    const char* source;
    const char* expected;
};

void check_cases(std::initializer_list<Case> cases) {
    // One realm serves the whole table, so globals left by one row are visible to the rows after
    // it. A row that uses a variable declares it itself.
    session::Realm realm;
    for (const auto& c : cases) EXPECT_EQ(run_in(realm, c.source), c.expected) << c.source;
}

// Limits are tested on both sides. new Array(n).join('a') has n - 1 characters, so 1048577 fills
// the output exactly and 1048578 passes it by one; '%4096s' with 1,044,480 more characters also
// fills it exactly. 10,000 '%d' with one argument give "1" and 9,999 times "NaN": 1 + 29,997 =
// 29,998. The row counting toString calls expects 1, as the first %s has converted its argument
// before the width 4097 is refused and the second conversion doesn't happen.
TEST(UtilPrintf, Cases) {
    // The digit after "," picks the style: 0 groups with commas, 1 has no grouping, 2 groups with
    // points and has a decimal comma, 3 has just the decimal comma. "-" is no flag but an unknown
    // conversion, so '%-5d' writes 42 as text and copies "5d", giving "425d". Zero padding counts
    // the separators: -1,234,567 is 10 characters wide and '%,0012d' adds two zeros. A precision
    // on d or x turns the zero flag off, so '%08.3d' pads with spaces. Ties round to even: 0.5
    // gives 0, 1.5 and 2.5 give 2.
    check_cases({
        {"util.printf()", "ERR TypeError: util.printf needs 1 argument(s)"},
        {"util.printf('')", ""},
        {"util.printf('%d%%', 50)", "50%"},
        {"util.printf('%5d', 42)", "   42"},
        {"util.printf('%05d', -42)", "-0042"},
        {"util.printf('%+d', 7)", "+7"},
        {"util.printf('% d', 7)", " 7"},
        {"util.printf('%-5d', 42)", "425d"},
        {"util.printf('%,0d', 1234567.891)", "1,234,567"},
        {"util.printf('%,2.2f', 1234567.891)", "1.234.567,89"},
        {"util.printf('%,3.1f', 1234.56)", "1234,6"},
        {"util.printf('%,1d', 1234567.891)", "1234567"},
        {"util.printf('%d', 1234567.891)", "1234567"},
        {"util.printf('%,x5d', 1234)", "1,234"},  // non-digit style char: style 0, then width 5
        {"util.printf('%,x8d', 1234)", "   1,234"},
        {"util.printf('%,5d', 1234567)", "1234567"},  // style 5: no grouping
        {"util.printf('%,0.2f', -1234.5)", "-1,234.50"},
        {"util.printf('%,0d', 123)", "123"},
        {"util.printf('%,0d', 123456)", "123,456"},
        {"util.printf('%,2f', 0.5)", "0,500000"},
        {"util.printf('%,0012d', -1234567)", "-001,234,567"},
        {"util.printf('%.2f', 2.675)", "2.67"},
        {"util.printf('%.0f', 0.5)", "0"},
        {"util.printf('%.0f', 1.5)", "2"},
        {"util.printf('%.0f', 2.5)", "2"},
        {"util.printf('%.2f', -0.0001)", "-0.00"},
        {"util.printf('%f', -0)", "0.000000"},
        {"util.printf('%d', -0.5)", "0"},
        {"util.printf('%d')", "NaN"},
        {"util.printf('%d', 'abc')", "NaN"},
        {"util.printf('%05d', NaN)", "  NaN"},
        {"util.printf('%05f', -Infinity)", " -inf"},
        {"util.printf('%f', Infinity)", "inf"},
        {"util.printf('%+f', -Infinity)", "-inf"},
        {"util.printf('%d', 1e21)", "1000000000000000000000"},
        {"util.printf('%s')", ""},
        {"util.printf('%s', null)", ""},
        {"util.printf('%s', undefined)", ""},
        {"util.printf('%x', 255)", "FF"},
        {"util.printf('%x', -1)", "FFFFFFFFFFFFFFFF"},
        {"util.printf('%x', NaN)", "0"},
        {"util.printf('%x', 1e300)", "7FFFFFFFFFFFFFFF"},
        {"util.printf('%x', -1e300)", "8000000000000000"},
        {"util.printf('%08x', 255)", "000000FF"},
        {"util.printf('%+.3x', 255.9)", "0FF"},
        {"util.printf('%0.10x', 1)", "0000000001"},
        {"util.printf('%012.10x', 1)", "  0000000001"},
        {"util.printf('%#08x', 255)", "0X0000FF"},
        {"util.printf('%#x', 0)", "0"},
        {"util.printf('%.0x', 0)", ""},
        {"util.printf('%,0.10x', 255)", "00000000FF"},
        {"util.printf('%.5d', 42)", "00042"},
        {"util.printf('%.5d', -42)", "-00042"},
        {"util.printf('%+.2d', 5)", "+05"},
        {"util.printf('%08.3d', 42)", "     042"},
        {"util.printf('%.0d', 0)", ""},
        {"util.printf('%.0d', 7)", "7"},
        {"util.printf('%.5d', NaN)", "NaN"},
        {"util.printf('%#.0f', 3)", "3."},
        {"util.printf('%,2#.0f', 3)", "3,"},
        {"util.printf('%#06.0f', -3)", "-0003."},
        {"util.printf('%.2s', 'abc')", "ab"},
        {"util.printf('%.1s', '\\u00e9t\\u00e9')", "\u00e9"},
        {"util.printf('%4s', '\\u00e9')", "   \u00e9"},
        {"util.printf('%05s', 'ab')", "   ab"},
        {"util.printf('%q', 'ab')", "ab"},
        {"util.printf('a%', 'ab')", "aab"},
        {"util.printf('%,', 'ab')", "ab"},
        {"util.printf('%#x%#d', 255, 3)", "0XFF3"},
        {"util.printf('%d %d', 1)", "1 NaN"},
        {"util.printf('%d', 1, 2, 3)", "1"},
        {"util.printf('%.f', 2.5)", "2"},
        {"util.printf('\\u00e9%s\\u00e9', 'x')", "\u00e9x\u00e9"},
        {"util.printf('%4096d', 1).length", "4096"},
        {"util.printf('%.4096f', 1).length", "4098"},
        {"util.printf('%4097d', 1)", "ERR TypeError: util.printf width or precision exceeds 4096"},
        {"util.printf('%.4097f', 1)", "ERR TypeError: util.printf width or precision exceeds 4096"},
        {"util.printf('%99999999999999999999999d', 1)",
         "ERR TypeError: util.printf width or precision exceeds 4096"},
        {"var n = 0; var o = {toString: function() { n++; return 'x'; }};"
         "try { util.printf('%s%4097s', o, o) } catch (e) { n }",
         "1"},
        {"util.printf(new Array(1048577).join('a')).length", "1048576"},
        {"util.printf(new Array(1048578).join('a'))",
         "ERR TypeError: util.printf output exceeds 1048576 bytes"},
        {"util.printf('%4096s' + new Array(1044481).join('a'), 'x').length", "1048576"},
        {"util.printf('%4096s' + new Array(1044482).join('a'), 'x')",
         "ERR TypeError: util.printf output exceeds 1048576 bytes"},
        {"util.printf(new Array(1048576).join('a') + '%s', 'ab')",
         "ERR TypeError: util.printf output exceeds 1048576 bytes"},
        {"util.printf(new Array(10001).join('%d'), 1).length", "29998"},
        {"util.printf({toString: function() { throw new RangeError('no') }})",
         "ERR RangeError: no"},
        {"util.printf('%d', {valueOf: function() { throw new Error('v') }})", "ERR Error: v"},
        {"util.printf.length + ',' + util.printx.length + ',' + util.printd.length + ',' + "
         "util.scand.length",
         "1,2,2,2"},
    });
}

// The escaped question mark in some rows stops C++ compilers from seeing a trigraph; the script
// receives plain question marks. The sharp s row shows the full case mapping at work: one source
// character becomes two, so "*" can write more characters than it reads.
TEST(UtilPrintx, Cases) {
    // A, 9 and X skip source characters until one fits: 'A9' on '--x--7' passes the dashes and
    // gives "x7". "?" takes any character and "*" the rest. ">" and "<" hold for what follows
    // until another of them or "=" changes the case, and a backslash makes the next pattern
    // character literal, or stands for itself at the end. Output stops where a field finds no more
    // source, after the literals before it: '9-9' on '1' gives "1-".
    check_cases({
        {"util.printx('(999) 999-9999', '6175551212')", "(617) 555-1212"},
        {"util.printx('>AAA<AAA', 'aBcDeF')", "ABCdef"},
        {"util.printx('A9', '--x--7')", "x7"},
        {"util.printx('\\\\*', 'abc')", "*"},
        {"util.printx('?\?', 'a')", "a"},
        {"util.printx('*', '')", ""},
        {"util.printx('>*', 'stra\\u00dfe')", "STRASSE"},
        {"util.printx('<*', '\\u0130')", "i\u0307"},
        {"util.printx('X=X', '..\\u00e9\\u0663')", "\u00e9\u0663"},
        {"util.printx('X\\\\=X', '..\\u00e9\\u0663')", "\u00e9=\u0663"},
        {"util.printx('A', '123\\u05d0')", "\u05d0"},
        {"util.printx('9\\\\', 'a1')", "1\\"},
        {"util.printx('?\?*', 'abcdef')", "abcdef"},
        {"util.printx('9-9', '1')", "1-"},
        {"util.printx()", "ERR TypeError: util.printx needs 2 argument(s)"},
        {"util.printx('=?', 'Q')", "Q"},
    });
}

// Natives that need arguments throw a TypeError when given fewer, as
// viewers do; with them they answer as before.
TEST(NativeArguments, TooFewThrow) {
    // The number in a message is how many arguments the native needs, not how many are missing:
    // util.printx('9') still says 2. The instanceof row checks that a script can recognise the
    // error as its own realm's TypeError, and the last rows that a call with enough arguments gets
    // past the check.
    check_cases({
        {"util.printf()", "ERR TypeError: util.printf needs 1 argument(s)"},
        {"util.printx('9')", "ERR TypeError: util.printx needs 2 argument(s)"},
        {"util.scand('mm')", "ERR TypeError: util.scand needs 2 argument(s)"},
        {"app.alert()", "ERR TypeError: app.alert needs 1 argument(s)"},
        {"app.response()", "ERR TypeError: app.response needs 1 argument(s)"},
        {"app.launchURL()", "ERR TypeError: app.launchURL needs 1 argument(s)"},
        {"app.execMenuItem()", "ERR TypeError: app.execMenuItem needs 1 argument(s)"},
        {"app.setTimeOut('x')", "ERR TypeError: app.setTimeOut needs 2 argument(s)"},
        {"getField()", "ERR TypeError: getField needs 1 argument(s)"},
        {"getNthFieldName()", "ERR TypeError: getNthFieldName needs 1 argument(s)"},
        {"submitForm()", "ERR TypeError: submitForm needs 1 argument(s)"},
        {"color.convert(color.red)", "ERR TypeError: color.convert needs 2 argument(s)"},
        {"color.equal(color.red)", "ERR TypeError: color.equal needs 2 argument(s)"},
        {"try { app.launchURL() } catch (e) { e instanceof TypeError }", "true"},
        {"util.printf('%d', 5)", "5"},
        {"util.scand('yyyy', '2024') instanceof Date", "true"},
        {"getField('none') === null", "true"},
        {"typeof app.setTimeOut('x', 10)", "object"},
    });
}

// color.convert between the device spaces and color.equal across them.
TEST(ColourObject, ConvertAndEqual) {
    // RGB and CMY are complements, and black is added to the other inks: red is CMYK 0,1,1,0, and
    // cyan without black is RGB 0,1,1. Gray g becomes black ink 1 - g, so 0.25 gives 0.75.
    // Components are clamped to 0..1 even when the space stays the same: 2, -1, 0.5 become 1, 0,
    // 0.5. Transparent has no components, so a conversion from or to T gives T alone. color.equal
    // compares across spaces, which makes white equal to CMYK without ink.
    check_cases({
        {"color.convert(color.red, 'CMYK').join()", "CMYK,0,1,1,0"},
        {"color.convert(['G', 0.25], 'RGB').join()", "RGB,0.25,0.25,0.25"},
        {"color.convert(['G', 0.25], 'CMYK').join()", "CMYK,0,0,0,0.75"},
        {"color.convert(['RGB', 1, 1, 1], 'G').join()", "G,1"},
        {"color.convert(['CMYK', 0, 0, 0, 1], 'RGB').join()", "RGB,0,0,0"},
        {"color.convert(['CMYK', 1, 0, 0, 0], 'RGB').join()", "RGB,0,1,1"},
        {"color.convert(['CMYK', 0, 0, 0, 0.5], 'G').join()", "G,0.5"},
        {"color.convert(color.transparent, 'RGB').join()", "T"},
        {"color.convert(color.blue, 'T').join()", "T"},
        {"color.convert(['RGB', 2, -1, 0.5], 'RGB').join()", "RGB,1,0,0.5"},
        {"color.equal(color.red, ['RGB', 1, 0, 0])", "true"},
        {"color.equal(color.black, ['RGB', 0, 0, 0])", "true"},
        {"color.equal(color.white, ['CMYK', 0, 0, 0, 0])", "true"},
        {"color.equal(color.red, color.blue)", "false"},
        {"color.equal(color.transparent, ['T'])", "true"},
        {"color.equal(color.transparent, color.black)", "false"},
        {"color.convert('red', 'RGB')", "ERR TypeError: color.convert needs a colour array such as [\"RGB\", 1, 0, 0]"},
        {"color.convert(['XYZ', 1], 'RGB')", "ERR TypeError: color.convert needs a colour array such as [\"RGB\", 1, 0, 0]"},
        {"color.convert(color.red, 'Lab')", "ERR TypeError: no colour space Lab (one of T, G, RGB and CMYK)"},
        {"[typeof color.convert, color.convert.length, color.equal.length].join()", "function,2,2"},
    });
}

// util.byteToChar gives the character of a byte and throws for anything
// that is not a whole number from 0 to 255.
TEST(UtilByteToChar, Cases) {
    // The row table takes c_str() of this text, so it must stay alive through the check_cases
    // call. Using the constant ties the rows to the message that the native throws. Note that '65'
    // is refused too: the argument has to be a number already, and byte 0 still gives a text of
    // length 1.
    const std::string refused = std::string("ERR TypeError: ") + format::kNeedsByte;
    check_cases({
        {"util.byteToChar(65)", "A"},
        {"util.byteToChar(0x7e) + util.byteToChar(32)", "~ "},
        {"util.byteToChar(233)", "\u00e9"},
        {"util.byteToChar(255).charCodeAt(0)", "255"},
        {"util.byteToChar(0).length", "1"},
        {"typeof util.byteToChar", "function"},
        {"util.byteToChar(256)", refused.c_str()},
        {"util.byteToChar(-1)", refused.c_str()},
        {"util.byteToChar(1.5)", refused.c_str()},
        {"util.byteToChar('65')", refused.c_str()},
        {"util.byteToChar()", refused.c_str()},
    });
}

// util.printd with its third argument true reads the format as an XFA
// picture; without it the same letters are printd's own.
TEST(UtilPrintd, XfaPictures) {
    // new Date(2024, 0, 5, ...) is local time, so the zone is pinned. The object is declared
    // before the realm and thus destroyed after it, which keeps UTC in force for the realm's whole
    // life.
    Zone utc("UTC");
    const std::string d = "var d = new Date(2024, 0, 5, 13, 7, 9);";
    // In a picture, JJJ and J are the day of the year, padded or not, and E alone is the weekday
    // counted from Sunday as 1, so Friday gives 6. Quoted text is literal and a doubled quote is
    // one quote. Text between a date{...} and a time{...} part is copied, as with the T. A numeric
    // format gives its usual result even with the third argument true.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"util.printd('EEE, MMM D, YYYY', d, true)", "Fri, Jan 5, 2024"},
        {"util.printd('EEEE, \\'the\\' D \\'of\\' MMMM, YYYY', d, true)", "Friday, the 5 of January, 2024"},
        {"util.printd('YYYY-MM-DD', d, true)", "2024-01-05"},
        {"util.printd('DD/MM/YY', d, true)", "05/01/24"},
        {"util.printd('JJJ J E', d, true)", "005 5 6"},
        {"util.printd('date{YYYY-MM-DD}Ttime{HH:MM:SS}', d, true)", "2024-01-05T13:07:09"},
        {"util.printd('date(en){MMMM D, YYYY} time(en_US){h:MM A}', d, true)", "January 5, 2024 1:07 PM"},
        {"util.printd('hh:MM A', d, true)", "01:07 PM"},
        {"util.printd('H:MM', d, true)", "13:07"},
        {"util.printd('time{h} K k', d, true)", "1 13 1"},
        {"util.printd('\\'\\'YYYY', d, true)", "'2024"},
        // printd's own MM is the minutes.
        {"util.printd('YYYY-MM-DD', d)", "YYYY-07-DD"},
        {"util.printd('YYYY-MM-DD', d, false)", "YYYY-07-DD"},
        {"util.printd(1, d, true)", "2024.01.05 13:07:09"},
    };
    session::Realm realm;
    // The declaration of d is put in front of each source, so the rows can use d without declaring
    // it.
    for (const auto& [source, expected] : cases) EXPECT_EQ(run_in(realm, d + source), expected) << source;
}

// Besides formats, the rows cover what counts as a date. An object with the getter methods is
// accepted in place of a Date; 5, {} or a missing argument is not. The getters are read in order
// and an invalid value stops the reading: with a NaN month the log shows y,m and getDate is not
// called. A date is checked even when the format is empty.
TEST(UtilPrintd, Cases) {
    Zone utc("UTC");
    const char* d = "var d = new Date(2024, 0, 5, 13, 7, 9);";
    // Puts the shared date, Friday 5 January 2024 at 13:07:09, in front of a script; rows that
    // make their own date do without it.
    auto at = [&](std::string s) { return std::string(d) + s; };
    // Numeric formats are truncated, so 1.9 means 1; NaN means 0, and -1 and 1e20 act as 2. A run
    // of one letter is a single field: yyy gives 24 once. Padding counts the sign, so year -5 is
    // "-005". Month and weekday wrap around: getDay -1 is Saturday, and month -13 is December. The
    // last pattern is 30 characters, doubled to 65,536 copies; each copy writes 34 characters, in
    // total 2,228,224, which is more than printf's output limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {at("util.printd(0, d)"), "D:20240105130709"},
        {at("util.printd(1, d)"), "2024.01.05 13:07:09"},
        {at("util.printd(2, d)"), "1/5/24 1:07:09 pm"},
        {at("util.printd(1.9, d)"), "2024.01.05 13:07:09"},
        {at("util.printd(-1, d)"), "1/5/24 1:07:09 pm"},
        {at("util.printd(NaN, d)"), "D:20240105130709"},
        {at("util.printd(1e20, d)"), "1/5/24 1:07:09 pm"},
        {at("util.printd('0', d)"), "0"},
        {at("util.printd('mmmm d, yyyy', d)"), "January 5, 2024"},
        {at("util.printd('ddd dddd', d)"), "Fri Friday"},
        {at("util.printd('mmm', d)"), "Jan"},
        {at("util.printd('yyy', d)"), "24"},
        {at("util.printd('yyyyy', d)"), "2024"},
        {at("util.printd('HHH', d)"), "13"},
        {at("util.printd('ttt', d)"), "pm"},
        {at("util.printd('hh:MM:ss', d)"), "01:07:09"},
        {at("util.printd('\\\\m', d)"), "m"},
        {at("util.printd('a\\\\', d)"), "a\\"},
        {at("util.printd('Quy', d)"), "Qu24"},
        {at("util.printd('', d)"), ""},
        {at("util.printd(undefined, d)"), ""},
        {at("util.printd(null, d)"), ""},
        {"util.printd('h:MM tt', new Date(2024, 0, 5, 0, 30))", "12:30 am"},
        {"util.printd('t', new Date(2024, 0, 5, 0, 30))", "a"},
        {"var d = new Date(2024, 0, 5); d.setFullYear(33); util.printd('yyyy yy', d)", "0033 33"},
        {"var d = new Date(2024, 0, 5); d.setFullYear(-5); util.printd('yyyy yy', d)", "-005 -5"},
        {"util.printd('yyyy', {})", "ERR TypeError: util.printd needs a Date"},
        {"util.printd('yyyy', 5)", "ERR TypeError: util.printd needs a Date"},
        {"util.printd('yyyy')", "ERR TypeError: util.printd needs a Date"},
        {"util.printd('yyyy', new Date(NaN))", "ERR TypeError: invalid date"},
        {"util.printd('', new Date(NaN))", "ERR TypeError: invalid date"},
        {"util.printd('yyyy', new Date(8.64e15))", "275760"},
        {"util.printd('yyyy', new Date(-8.64e15))", "-271821"},
        {"util.printd('yyyy', new Date(8.64e15 + 1))", "ERR TypeError: invalid date"},
        {"var f = function(v) { return function() { return v } };"
         "util.printd('yyyy-mm-dd ddd HH:MM:ss', {getFullYear: f(1999), getMonth: f(11), getDate: f(31),"
         " getDay: f(-1), getHours: f(23), getMinutes: f(59), getSeconds: f(58.9)})",
         "1999-12-31 Sat 23:59:58"},
        {"var f = function(v) { return function() { return v } };"
         "util.printd('mmm', {getFullYear: f(1), getMonth: f(-13), getDate: f(1),"
         " getDay: f(0), getHours: f(0), getMinutes: f(0), getSeconds: f(0)})",
         "Dec"},
        {"var n = []; var f = function(k, v) { return function() { n.push(k); return v } };"
         "try { util.printd('', {getFullYear: f('y', 1), getMonth: f('m', NaN), getDate: f('d', 1)}) }"
         " catch (e) { n.join() + ' ' + e.message }",
         "y,m invalid date"},
        {"util.printd('yyyy', {getFullYear: 5})", "ERR TypeError: util.printd needs a Date"},
        {"util.printd('yyyy', {getFullYear: function() { throw new Error('g') }})", "ERR Error: g"},
        {"util.printd({toString: function() { throw new Error('p') }}, new Date())", "ERR Error: p"},
        {"var p = 'yyyy mmmm dddd HH:MM:ss tt \\\\m '; while (p.length < 1048576) p += p;"
         " util.printd(p, new Date(2024, 0, 5)).length",
         "2228224"},
    };
    session::Realm realm;
    for (const auto& [source, expected] : cases) EXPECT_EQ(run_in(realm, source), expected) << source;
}

// PRINTD_ENGLISH is a switch for the names printd uses. It is false at rest, true while the
// callback of with_english_printd runs, and false again afterwards.
TEST(UtilPrintd, EnglishSwitchAndNames) {
    EXPECT_FALSE(format::PRINTD_ENGLISH);
    EXPECT_EQ(format::printd_names(), format::english());
    format::with_english_printd([] {
        EXPECT_TRUE(format::PRINTD_ENGLISH);
        // The name list holds 24 month names, then seven full and seven short weekday names from
        // Sunday on: index 24 is the first full weekday and 37, the last entry, is the short
        // Saturday.
        EXPECT_EQ(format::printd_names()[24], "Sunday");
    });
    EXPECT_FALSE(format::PRINTD_ENGLISH);
    EXPECT_EQ(format::NAMES.copy()[37], "Sat");
    // The fields are year, month from 0, day, weekday from Sunday as 0, hour, minute and second,
    // so this is Friday 5 January 2024, 13:07:09.
    format::DateFields d{2024, 0, 5, 5, 13, 7, 9};
    EXPECT_EQ(format::date_text("mmmm mmm dddd ddd", d, format::english()), "January Jan Friday Fri");
    // At hour 0 the two clocks differ: h and hh write 12, H and HH write 0 and 00.
    EXPECT_EQ(format::date_text("d dd h hh H HH M MM s ss", {5, 0, 5, 5, 0, 3, 4}, format::english()),
              "5 05 12 12 0 00 3 03 4 04");
    // The smallest 64-bit year has no positive counterpart, so code that pads by negating the year
    // first would overflow here.
    EXPECT_EQ(format::date_text("yyyy", {std::numeric_limits<std::int64_t>::min(), 0, 1, 0, 0, 0, 0},
                                format::english()),
              "-9223372036854775808");
}

// Months count from 1, and the table expects 31 for month 0, which is outside that range. The
// leap-year rule is carried on through year 0 and below: 0, -4 and -400 are leap years, -1 and
// -100 are not. At the ends of the 32-bit range, -2147483648 divides by 4 but not by 100 and so
// has 29 days in February, while 2147483647 is odd and has 28.
TEST(DaysIn, Months) {
    using formcalc::dates::days_in;
    struct C {
        std::int32_t year;
        std::uint32_t month, days;
    };
    const C cases[] = {{2024, 1, 31}, {2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28}, {2000, 2, 29},
                       {0, 2, 29},    {-4, 2, 29},   {-1, 2, 28},   {-100, 2, 28}, {-400, 2, 29},
                       {2024, 4, 30}, {2024, 6, 30}, {2024, 9, 30}, {2024, 11, 30}, {2024, 12, 31},
                       {2024, 0, 31}, {2024, 7, 31}, {2024, 8, 31},
                       {std::numeric_limits<std::int32_t>::min(), 2, 29},
                       {std::numeric_limits<std::int32_t>::max(), 2, 28}};
    for (const auto& c : cases) EXPECT_EQ(days_in(c.year, c.month), c.days) << c.year << "-" << c.month;
}

// scand's results written as text ("null" or the local date and time).
std::string scanned(const std::string& args) {
    // The arguments are pasted in as script source, so strings among them need their own quotes.
    // null is caught first because util.printd throws for anything that isn't a date. The
    // milliseconds are added separately, since the printd pattern stops at seconds, and ".0" in
    // the expected texts shows that scand leaves none. Since printd writes the result, a fault in
    // printd can also fail these tests.
    return "var d = util.scand(" + args + "); d === null ? 'null' : util.printd('yyyy-mm-dd HH:MM:ss', d) + "
           "'.' + d.getMilliseconds()";
}

// Conversions happen in a set order. A second argument that is not a primitive string gives null
// before the pattern is converted: the toString that throws 'never' isn't reached with 5, while
// the one that throws 'pattern' is reached with '2024'. Empty text gives today at noon for a
// pattern with a date, but null for 'HH:MM' or an empty pattern.
TEST(UtilScand, Cases) {
    Zone utc("UTC");
    // The current year, which scand fills in when the pattern has none. tm_year counts from 1900.
    // gmtime_r agrees with the script's local date because the zone above is UTC.
    const std::string year = std::to_string(1900 + [] {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        return tm.tm_year;
    }());
    // The result for empty text: today's date at exactly 12:00:00. tm_mon counts from 0, hence the
    // + 1.
    auto today = [] {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        return fmt::format("{:04}-{:02}-{:02} 12:00:00.0", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }();
    // Separators may differ from the pattern, and glued digits are split by field width:
    // '20240105' fits yyyymmdd, '202401' doesn't. Two-digit years run from 1950 to 2049, so 49 is
    // 2049 and 50 is 1950. A missing month or day is 1, but 30 February is refused, not rolled
    // over. A weekday has to be a name but isn't checked against the date. 12 am is hour 0, 12 pm
    // stays 12, h refuses 13, and tt doesn't change a 24-hour H: '15:00 am' is 15:00. A time
    // without a date is null.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'mm/dd/yyyy', '01/05/2024'", "2024-01-05 00:00:00.0"},
        {"'mm/dd/yyyy', '1-5-2024'", "2024-01-05 00:00:00.0"},
        {"'m/d/yy', '1/5/49'", "2049-01-05 00:00:00.0"},
        {"'m/d/yy', '1/5/50'", "1950-01-05 00:00:00.0"},
        {"'yyyymmdd', '20240105'", "2024-01-05 00:00:00.0"},
        {"'yyyymmdd', '2024 1 5'", "2024-01-05 00:00:00.0"},
        {"'yyyymmdd', '202401'", "null"},
        {"'mmddyyyy', '1052024'", "null"},
        {"'D:yyyymmddHHMMss', 'D:20240105130709'", "2024-01-05 13:07:09.0"},
        {"'yyyy.mm.dd HH:MM:ss', '2024.01.05 13:07:09'", "2024-01-05 13:07:09.0"},
        {"'m/d/yy h:MM:ss tt', '1/5/24 1:07:09 pm'", "2024-01-05 13:07:09.0"},
        {"'mmm d, yyyy', 'JAN 5 2024'", "2024-01-05 00:00:00.0"},
        {"'d mmmm yyyy', '5JANUARY2024'", "2024-01-05 00:00:00.0"},
        {"'mmm dd yyyy', 'Dec 25 2024'", "2024-12-25 00:00:00.0"},
        {"'mmm yyyy', 'Sep 2024'", "2024-09-01 00:00:00.0"},
        {"'mmm yyyy', 'Sept 2024'", "null"},
        {"'mmm yyyy', 'Mayday 2024'", "null"},
        {"'mmm d', 'Jan. 5'", year + "-01-05 00:00:00.0"},
        {"'mmm', 'Jan.'", "null"},
        {"'dddd, mmmm d, yyyy', 'Monday, January 5, 2024'", "2024-01-05 00:00:00.0"},
        {"'dddd, mmmm d, yyyy', 'Funday, January 5, 2024'", "null"},
        {"'mm/dd/yyyy', ' 01/05/2024'", "null"},
        {"'mm/dd/yyyy', '01/05/2024.'", "null"},
        {"'mm/dd/yyyy', '   '", "null"},
        {"'mm/dd/yyyy', '01/05/2024 10:30'", "null"},
        {"'mm/dd/yyyy HH:MM', '01/05/2024'", "null"},
        {"'mm/dd/yyyy', '02/30/2024'", "null"},
        {"'mm/dd/yyyy', '02/29/2023'", "null"},
        {"'m/d/yyyy', '2/29/2000'", "2000-02-29 00:00:00.0"},
        {"'m/d/yyyy', '2/29/1900'", "null"},
        {"'mm/dd/yyyy', '13/01/2024'", "null"},
        {"'mm/dd/yyyy', '00/00/2024'", "2024-01-01 00:00:00.0"},
        {"'m/d/yy h:MM tt', '1/5/24 12:30 am'", "2024-01-05 00:30:00.0"},
        {"'m/d/yy h:MM tt', '1/5/24 12:30 pm'", "2024-01-05 12:30:00.0"},
        {"'m/d/yy h:MM tt', '1/5/24 1:30 PM'", "2024-01-05 13:30:00.0"},
        {"'m/d/yy h:MM', '1/5/24 13:30'", "null"},
        {"'m/d/yy h:MM', '1/5/24 0:30'", "2024-01-05 00:30:00.0"},
        {"'m/d/yy H:MM tt', '1/5/24 15:00 am'", "2024-01-05 15:00:00.0"},
        {"'mm/dd/yyyy tt', '01/05/2024 pm'", "2024-01-05 12:00:00.0"},
        {"'mm/dd/yyyy tt', '01/05/2024 x'", "null"},
        {"'m/d/yy HH:MM', '1/5/24 24:00'", "null"},
        {"'m/d/yy HH:MM', '1/5/24 23:60'", "null"},
        {"'m/d/yy HH:MM:ss', '1/5/24 23:59:60'", "null"},
        {"'HH:MM', '10:30'", "null"},
        {"'mm/dd/yyyy', ''", today},
        {"'HH:MM', ''", "null"},
        {"'', ''", "null"},
        {"'//', '1'", "null"},
        {"'mm/dd', '01/05'", year + "-01-05 00:00:00.0"},
        {"'yyyy', '2024'", "2024-01-01 00:00:00.0"},
        {"'yyyy', '24'", "null"},
        {"'yy', '2024'", "null"},
        {"'yy', '7'", "2007-01-01 00:00:00.0"},
        {"'m', '12'", year + "-12-01 00:00:00.0"},
        {"'yyyy-mm-ddTHH:MM', '2024-01-05T10:30'", "2024-01-05 10:30:00.0"},
        {"'yyyy-mm-ddTHH:MM', '2024-01-05X10:30'", "null"},
        {"'\\\\y yyyy', 'y 2024'", "2024-01-01 00:00:00.0"},
        {"'mm/dd/yyyy', '5th 1 2024'", "null"},
        {"'yyyy mmm dddd', '2024 f\\u00e9vr. lundi'", "null"},
        {"'d mmm yyyy', '5 JANUARY 2024'", "2024-01-05 00:00:00.0"},
        {"'d mmm yyyy', '5 jan 2024'", "2024-01-05 00:00:00.0"},
        {"'mmm d yyyy', 'Thu 5 2024'", "null"},
        {"'dddd mmm d yyyy', 'thursday may 5 2024'", "2024-05-05 00:00:00.0"},
        {"'yyyy', 20240105", "null"},
        {"'yyyy', new String('2024')", "null"},
        {"'yyyy'", "ERR TypeError: util.scand needs 2 argument(s)"},
        {"{toString: function() { throw new Error('never') }}, 5", "null"},
        {"{toString: function() { throw new Error('pattern') }}, '2024'", "ERR Error: pattern"},
        {"null, '2024'", "null"},
        {"'yyyy', '2024', 'extra'", "2024-01-01 00:00:00.0"},
        {"'HHMMyyyy', '10302024'", "2024-01-01 10:30:00.0"},
        {"'yyyy HHMMss', '2024 103'", "null"},
        {"'yyyy HHMMss', '2024 1'", "null"},
        {"'yyyy HHMMss', '2024 1030'", "null"},
        {"'yyyy HHMMss', '2024 103015'", "2024-01-01 10:30:15.0"},
    };
    session::Realm realm;
    for (const auto& [args, expected] : cases) EXPECT_EQ(run_in(realm, scanned(args)), expected) << args;
}

// scand must build its result without calling what a script can replace. A throwing replacement
// would show up as an "ERR " text instead of the date.
TEST(UtilScand, ReplacedDateBuiltinsChangeNothing) {
    Zone utc("UTC");
    // Here the global Date is a new function, and the assignment to Date.prototype changes that
    // function's property. The original prototype is untouched, so getMilliseconds in the checking
    // script still works on the result.
    EXPECT_EQ(eval("Date = function() { throw new Error('x') }; Date.prototype = {};" + scanned("'yyyy', '2024'")),
              "2024-01-01 00:00:00.0");
    // Here the original prototype itself is changed while scand runs. setHours is put back before
    // printd, so the check covers scand alone.
    EXPECT_EQ(eval("var s = Date.prototype.setHours; Date.prototype.setHours = function() { throw 1 };"
                   "var d = util.scand('yyyy', '2024'); Date.prototype.setHours = s;"
                   "util.printd('yyyy-mm-dd HH', d)"),
              "2024-01-01 00");
}

TEST(UtilScand, FoldNamedAndEnglishNames) {
    using format::fold;
    struct F {
        char32_t c;
        std::u32string folded;
    };
    const F folds[] = {{U'I', U"i"},       {0x130, U"i"},        {0x131, U"i"},  {0x3C2, U"\u03c3"},
                       {U'A', U"a"},       {U'z', U"z"},         {U'.', U"."},   {0xB5, U"\u00b5"},
                       {0xC9, U"\u00e9"},  {0x307, U""},         {0x1E9E, U"\u00df"}, {0x3A3, U"\u03c3"},
                       {0x10400, U"\U00010428"}};
    // The cast is needed because a char32_t can't be written to an output stream; a failing
    // character is shown as its number.
    for (const auto& f : folds) EXPECT_EQ(fold(f.c), f.folded) << static_cast<unsigned>(f.c);
    // The lookup ignores case and a closing point, and returns the index in the list. A shortened
    // name is found from three letters on: "sep" meets "Sept.", "ok" is too short for "Okt", and
    // "septe" goes on past the listed name, so both give nullopt.
    const std::vector<std::string> names = {"Sept.", "Mai", "Okt"};
    EXPECT_EQ(format::named(names, U"SEPT"), 0u);
    EXPECT_EQ(format::named(names, U"sept."), 0u);
    EXPECT_EQ(format::named(names, U"sep"), 0u);
    EXPECT_EQ(format::named(names, U"mai"), 1u);
    EXPECT_EQ(format::named(names, U"okt"), 2u);
    EXPECT_EQ(format::named(names, U"ok"), std::nullopt);
    EXPECT_EQ(format::named(names, U"septe"), std::nullopt);
    const auto& en = format::english();
    // english_names rewrites the names it recognises to full English ones and sets them apart from
    // digits: "5JANUARY2024" becomes "5 January 2024", and "Jan." keeps its point as "January.". A
    // run of letters must be a name as a whole, so "Mayday" and "MONTUE" stay unchanged. "sunday"
    // is rewritten although the pattern has just a month field.
    EXPECT_EQ(format::english_names(U"5JANUARY2024", U"d mmmm yyyy", en), U"5 January 2024");
    EXPECT_EQ(format::english_names(U"Jan.", U"mmm", en), U"January.");
    EXPECT_EQ(format::english_names(U"Mayday", U"mmm", en), U"Mayday");
    EXPECT_EQ(format::english_names(U"may 1", U"dddd mmm", en), U"May 1");
    EXPECT_EQ(format::english_names(U"sunday", U"mmm", en), U"Sunday");
    EXPECT_EQ(format::english_names(U"MONTUE", U"ddd", en), U"MONTUE");
}

TEST(UtilScand, LongTextsSkipNormalisation) {
    Zone utc("UTC");
    // A text longer than 1,024 bytes is matched without name normalisation:
    // a name glued to digits is then one letters piece short of its field.
    const std::string pad(1100, ' ');
    // The short text shows that the same kind of pattern is read when the length is below the
    // limit.
    EXPECT_EQ(eval(scanned("'mmm yyyy', 'Jan 2024'")), "2024-01-01 00:00:00.0");
    // The padding makes the text longer than 1,100 characters, well past the limit, and the 9 at
    // its end keeps the spaces from being trailing ones.
    EXPECT_EQ(eval(scanned("'d mmmm yyyy', '5JANUARY2024" + pad + "9'")), "null");
    // Spaces are added until the text has 1,100 characters, and the point makes 1,101. The
    // comparison with null is done in the script, so the completion value is "true" or "false".
    EXPECT_EQ(eval("var t = 'Jan 2024'; while (t.length < 1100) t = t + ' '; t = t + '.';" +
                   std::string("util.scand('mmm yyyy', t) === null")),
              "true");
    // 64 KiB of every token: bounded, no crash.
    EXPECT_EQ(eval("var t = ''; while (t.length < 65536) t += 'Jan Monday 12 pm 2024 '; t += '1';"
                   "var p = ''; while (p.length < 65536) p += 'mmm dddd HH tt yyyy '; p += 'd';"
                   "util.scand(p, t) === null"),
              "true");
}

// ---- printf against snprintf ----

// The expected text of one generated case by the C library, through the
// listed rules where util.printf differs on purpose.
struct Generated {
    std::string format;
    double number = 0;
    std::string text;  // for s, and every text conversion (the script's String of the number)
    bool is_text = false;
};

// The arguments reach snprintf as C varargs, where nothing converts them to the type the format
// names. Callers therefore pass exactly that type, such as long long for lld. Longer output would
// be cut at 8,191 characters; the widths up to 40 and precisions up to 20 used here stay far below
// that.
std::string c_printf(const char* f, auto... args) {
    char buf[8192];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

// Each round makes a random directive and value, runs format::printf through the engine, works out
// the expected text with snprintf and the rules below, and compares the two. The fixed seed gives
// the same cases on every run, so a failure can be repeated.
TEST(UtilPrintfPeer, AgreesWithSnprintf) {
    std::mt19937_64 rng(153);
    const char conversions[] = {'d', 'x', 'f', 'e', 's'};
    const char flag_chars[] = {'-', '+', ' ', '0', '#'};
    auto c = testing::realm();
    duk_context* ctx = c->duk();
    int compared = 0;
    std::map<std::string, int> rules;
    for (int n = 0; n < 10000; ++n) {
        const char conv = conversions[rng() % 5];
        std::string flags;
        // Gives zero to three flags, and the same one may come twice, as in "%++5d". count is
        // drawn once, in the loop's initialiser; in the condition it would be drawn anew each time
        // round.
        for (int k = 0, count = static_cast<int>(rng() % 4); k < count; ++k) flags += flag_chars[rng() % 5];
        // Width and precision are drawn even when the directive leaves them out; the two booleans
        // decide whether they are written.
        const int width = static_cast<int>(rng() % 41);
        const bool has_width = rng() % 4 != 0;
        const int precision = static_cast<int>(rng() % 21);
        const bool has_precision = rng() % 2 == 0;
        double value = 0;
        // The kinds of value aim at different rules: whole numbers up to a million either way;
        // fractions with up to 19 binary places; eighths, which are exact and so give true
        // rounding ties; magnitudes up to nearly 2^80, to pass the 64-bit range; and hundredths
        // from -5 to 4.99, mostly not exact in binary.
        switch (rng() % 5) {
            case 0: value = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000); break;
            case 1: value = std::ldexp(static_cast<double>(rng() % 1000000) - 500000, -static_cast<int>(rng() % 20)); break;
            case 2: value = (static_cast<double>(rng() % 100000) - 50000) / 8.0; break;
            case 3: value = std::ldexp(1.0 + static_cast<double>(rng() % 1000) / 1000, static_cast<int>(rng() % 80)) *
                            (rng() % 2 ? -1 : 1); break;
            default: value = static_cast<double>(rng() % 1000) / 100 - 5; break;
        }
        const std::string word = conv == 's' ? std::string("abcdefghijklmnopqrstuvwxyz").substr(0, rng() % 27) : "";
        std::string directive = "%" + flags + (has_width ? std::to_string(width) : "") +
                           (has_precision ? "." + std::to_string(precision) : "") + conv;
        // The angle brackets make padding at either end of the result visible and check that text
        // around a directive is copied.
        const std::string format = "<" + directive + ">";
        // util.printf through the engine.
        std::string got;
        // An engine error leaves this block as a failed result, which the assertion after it
        // reports with its text.
        auto r = c->protect([&] {
            // Duktape expects the function first, then its arguments; duk_call replaces them with
            // the result. DUK_VARARGS lets the native see the real number of arguments, which is
            // two here: the format and one value.
            duk_push_c_function(ctx, format::printf, DUK_VARARGS);
            duk_push_string(ctx, format.c_str());
            if (conv == 's')
                duk_push_string(ctx, word.c_str());
            else
                duk_push_number(ctx, value);
            duk_call(ctx, 2);
            // The text is copied before the pop, because Duktape's pointer is good only while the
            // string is still held.
            got = duk_get_string(ctx, -1);
            duk_pop(ctx);
        });
        ASSERT_TRUE(r) << r.error().display;
        // The script's text of the argument (for text conversions).
        std::string as_text = word;
        if (conv != 's') {
            // The engine itself turns the number into text, so the expected text follows the
            // script's rules for numbers and not those of C. It is used where the argument is
            // written as text: for e and after a "-".
            auto t = c->protect([&] {
                duk_push_number(ctx, value);
                as_text = duk_to_string(ctx, -1);
                duk_pop(ctx);
            });
            ASSERT_TRUE(t);
        }
        std::string expected;
        // Finds the first "-", which decides the case; flags before it have no effect on the
        // result.
        const std::size_t dash = flags.find('-');
        const std::string w = has_width ? std::to_string(width) : "";
        const std::string p = has_precision ? "." + std::to_string(precision) : "";
        if (dash != std::string::npos) {
            // Rule: "-" is no flag; it is the conversion character, so the
            // argument is written as text and the rest of the format is copied.
            ++rules["dash is the conversion"];
            // directive starts with "%", so the flag at index dash stands at 1 + dash, and the
            // copied rest begins one further on. For "%+-5d", dash is 1 and the rest from index 3
            // is "5d", so 42 is expected to give "<425d>".
            expected = "<" + as_text + directive.substr(1 + dash + 1) + ">";
        } else {
            std::string numeric_flags = flags;
            std::string text_flags;  // flags never change text conversions
            if (conv == 'd') {
                // d writes the truncated value as C's %lld does; values past
                // its range as f with no decimals (no precision given).
                double t = std::trunc(value);
                // The bound is 2^63, which a double holds exactly. Below it the cast to long long
                // is defined; without the test a larger value would make it undefined behaviour.
                // -2^63 itself also goes the other way, although it would fit.
                if (std::fabs(t) < 9223372036854775808.0) {
                    expected = c_printf(("<%" + numeric_flags + w + p + "lld>").c_str(),
                                        static_cast<long long>(t));
                } else if (has_precision) {
                    // C has no integer this wide to give the digits a precision.
                    ++rules["d past 64 bits with a precision: not compared"];
                    // Counted although there is no comparison, since the check at the end expects
                    // the total to be 10,000.
                    ++compared;
                    continue;
                } else {
                    // With "#", C would write a point after the last digit even with no decimals,
                    // which a whole number written by d doesn't have.
                    std::erase(numeric_flags, '#');
                    ++rules["d past 64 bits is f of the truncated value"];
                    expected = c_printf(("<%" + numeric_flags + w + ".0f>").c_str(), t);
                }
            } else if (conv == 'f') {
                // -0 equals 0, so it is replaced by plain 0: util.printf writes it without a sign,
                // while C would write "-0.000000". Small negative values keep their sign even when
                // they round to zero.
                const double v = value == 0 ? 0.0 : value;
                expected = c_printf(("<%" + numeric_flags + w + (has_precision ? p : ".6") + "f>").c_str(), v);
            } else if (conv == 'x') {
                // Rule: x is the upper-case 64-bit two's complement (C's
                // %llX, whose "+" and " " have no effect).
                ++rules["x is upper-case"];
                // Values beyond the 64-bit range saturate.
                long long n = value >= 9223372036854775808.0    ? std::numeric_limits<long long>::max()
                              : value < -9223372036854775808.0 ? std::numeric_limits<long long>::min()
                                                               : static_cast<long long>(value);
                // The cast to unsigned keeps the two's complement bits, so -1 becomes sixteen F
                // digits.
                const auto bits = static_cast<unsigned long long>(n);
                expected = c_printf(("<%" + numeric_flags + w + p + "llX>").c_str(), bits);
            } else {
                // Rule: e is not a conversion; the argument is written as text.
                if (conv == 'e') ++rules["e is text"];
                // text_flags stays empty, so a zero flag doesn't fill text with zeros; width and
                // precision still count. C measures both in bytes, which agrees with characters
                // here because the words and number texts are plain ASCII.
                expected = c_printf(("<%" + text_flags + w + p + "s>").c_str(), as_text.c_str());
            }
        }
        EXPECT_EQ(got, expected) << format << " with " << (conv == 's' ? word : as_text);
        ++compared;
        // After a failure the loop goes on to at least the 52nd case and then stops, which gives
        // several examples without thousands of messages. The count below then fails as well.
        if (::testing::Test::HasFailure() && n > 50) break;
    }
    EXPECT_EQ(compared, 10000);
    // Shows how many cases each rule took part in, so that a rule no case reaches is noticed by
    // its absence.
    for (const auto& [rule, count] : rules) std::printf("printf rule %s: %d cases\n", rule.c_str(), count);
}

// ---- printd against GNU date ----

bool have_date() { return std::system("date -u -d @0 +%Y >/dev/null 2>&1") == 0; }

// Writes 2,000 moments to a file, lets date format them in one call for each pattern, and compares
// its lines with what util.printd gives for the same moments. Where date is missing or doesn't
// understand the options, the test is skipped.
TEST(UtilPrintdPeer, AgreesWithGnuDate) {
    if (!have_date()) GTEST_SKIP() << "GNU date is not available";
    // date runs with -u and the script formats local time, so both must be in UTC for the lines to
    // agree.
    Zone utc("UTC");
    // Pattern of util.printd and the same in date's format.
    const std::pair<const char*, const char*> formats[] = {
        {"#0", "D:%Y%m%d%H%M%S"},
        {"#1", "%Y.%m.%d %H:%M:%S"},
        {"#2", "%-m/%-d/%y %-I:%M:%S %P"},
        {"yyyy yy mmmm mmm mm m", "%Y %y %B %b %m %-m"},
        {"dddd ddd dd d", "%A %a %d %-d"},
        {"HH H hh h MM M ss s tt", "%H %-H %I %-I %M %-M %S %-S %P"},
    };
    std::mt19937_64 rng(1601);
    // 1601-01-01 to 2400-12-31 in seconds.
    const std::int64_t from = -11644473600, to = 13569465599;
    std::vector<std::int64_t> seconds;
    for (int i = 0; i < 2000; ++i)
        seconds.push_back(from + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(to - from)));
    // The two ends of the range are put in by hand, since the remainder above stays below to -
    // from and so can't produce the last second.
    seconds[0] = from;
    seconds[1] = to;
    // The process number in the name keeps test programs that run at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("js_printd_{}", ::getpid());
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream at its end, so that the whole list is on disk before
        // date reads it.
        std::ofstream list(dir / "dates");
        for (auto s : seconds) list << "@" << s << "\n";
    }
    session::Realm realm;
    for (const auto& [pattern, date_format] : formats) {
        // With -f, date reads one moment per line and writes one line for each in the same order,
        // so the line number alone pairs the two outputs. The quotes keep the shell from splitting
        // formats that contain spaces.
        const std::string cmd = fmt::format("date -u -f '{}' '+{}' > '{}'", (dir / "dates").string(), date_format,
                                            (dir / "out").string());
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(dir / "out");
        // The moments are written into the script as one array and the results joined with
        // newlines, so a pattern needs a single job. The factor of 1000 is there because Date
        // counts milliseconds.
        std::string script = "var s = [";
        for (std::size_t i = 0; i < seconds.size(); ++i) script += (i ? "," : "") + std::to_string(seconds[i]);
        // A leading "#" marks one of printd's numeric formats: "#1" passes the number 1, where a
        // quoted '1' would be taken as a pattern and copied.
        const std::string arg = pattern[0] == '#' ? std::string(pattern + 1) : fmt::format("'{}'", pattern);
        script += fmt::format("]; var o = []; for (var i = 0; i < s.length; i++)"
                              " o.push(util.printd({}, new Date(s[i] * 1000))); o.join('\\n')",
                              arg);
        // run_in shortens just error texts to their first line, so a result of 2,000 lines arrives
        // whole.
        const std::string result = run_in(realm, script);
        // Stops here on a script error; comparing its single line with date's output would add a
        // failure for nearly every moment.
        ASSERT_NE(result.rfind("ERR ", 0), 0u) << result;
        std::istringstream ours(result);
        std::string line, theirs;
        int same = 0;
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            std::getline(ours, line);
            std::getline(in, theirs);
            EXPECT_EQ(line, theirs) << pattern << " at @" << seconds[i];
            same += line == theirs;
        }
        // Gives one summary per pattern next to the line-by-line failures; 2,000 is the length of
        // the list of moments.
        EXPECT_EQ(same, 2000) << pattern;
    }
    std::filesystem::remove_all(dir);
}

TEST(UtilScandPeer, ReadsBackWhatPrintdWrote) {
    // The script builds its moments with Date.UTC but printd and scand use local time. In a zone
    // with clock changes some local times occur twice and couldn't be read back to one moment.
    Zone utc("UTC");
    // Every pattern that holds the year, month and day with the time to the
    // second reads back the same date.
    const char* patterns[] = {"0", "1", "'yyyy-mm-dd HH:MM:ss'", "'mmmm d, yyyy h:MM:ss tt'",
                              "'dddd, mmm dd yyyy HH:MM:ss'", "'yyyymmddHHMMss'", "'d mmm yyyy hh:MM:ss t'"};
    // One realm runs the scripts in turn. Each script sets its variables again at the start, so
    // nothing carries over from the pattern before.
    session::Realm realm;
    for (const char* p : patterns) {
        // fmt puts the pattern in for {0}, and doubled braces stand for single ones in the script.
        // x steps through a fixed pseudo-random sequence, so each run tests the same dates.
        // Rounding down before the factor of 1000 gives whole seconds, since the patterns carry no
        // milliseconds. scand takes a text pattern, so the numeric formats 0 and 1 are read back
        // through the patterns that spell out their output.
        const std::string script = fmt::format(
            "var bad = [], n = 0; var x = 1601;"
            "for (var i = 0; i < 2000; i++) {{"
            "  x = (x * 1103515245 + 12345) % 2147483648;"
            "  var ms = Date.UTC(1601, 0, 1) + Math.floor(x / 2147483648 * (Date.UTC(2400, 11, 31) - Date.UTC(1601, 0, 1)) / 1000) * 1000;"
            "  var d = new Date(ms); var f = {0} === 0 || {0} === 1 ? {0} : {0};"
            "  var t = util.printd(f, d); var back = util.scand(typeof f === 'number' ? ['D:yyyymmddHHMMss', 'yyyy.mm.dd HH:MM:ss'][f] : f, t);"
            "  if (back === null || back.getTime() !== ms) bad.push(t); else n++;"
            "}} n + ' ' + bad.slice(0, 3).join('|')",
            p);
        // The result is the number of matches, a space and up to three texts that didn't come back
        // the same. "2000 " therefore means no mismatch, and a failure shows examples at once.
        EXPECT_EQ(run_in(realm, script), "2000 ") << p;
    }
}

}  // namespace
}  // namespace dovel_js
