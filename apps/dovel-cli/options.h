// The option grammar every command shares: options begin with two hyphens,
// listed per command; a value option takes the next argument; everything
// else is positional.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli.h"

namespace dovel_cli::options {

struct OptionSpec {
    std::string_view name;  // with its two hyphens
    bool takes_value;
};
using Table = std::span<const OptionSpec>;

// True for an argument of two or more characters beginning with "--".
bool is_option(std::string_view arg);

// Checks the arguments against the table (messages name the command).
Outcome validate_options(std::string_view command, const Args& args, Table table);

// The rule for values of the path-valued options.
bool can_be_path_value(std::string_view option, const std::string* value);

// The positional arguments in order.
Args positional(const Args& args, Table table);

// The argument after the first one equal to `name`, if any.
std::optional<std::string> flag(const Args& args, std::string_view name);

// An optional "+" then ASCII digits, within 64 bits, above zero.
std::optional<std::uint64_t> positive_whole_number(std::string_view text);

// A decimal number read as a 32-bit float, finite and above zero.
std::optional<float> positive_float(std::string_view text);

// One of N equal shares of a file list (`--shard K/N`, K from 1 to N): a
// file belongs to the shard its path's hash falls in, so every machine
// given the same command line splits the list the same way.
struct Shard {
    std::uint64_t k = 1;
    std::uint64_t n = 1;
    bool holds(std::string_view path) const;
};
// "K/N" with 1 <= K <= N <= 1,000,000, else the message to give.
std::expected<Shard, std::string> shard_of(std::string_view text);

}  // namespace dovel_cli::options
