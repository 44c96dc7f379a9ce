// FormCalc source as a syntax tree: the lexer, then a recursive-descent
// parser whose recursion the 64-level nesting limit bounds. Infix chains are
// built by loops; a statement-level expression holds at most 1,000
// operators. Messages begin "line N: " where a line applies.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "js/formcalc/ast.h"
#include "js/formcalc/lexer.h"

namespace dovel_js::formcalc::parser {

// Nesting levels of statement lists, expressions and unary operands.
inline constexpr std::size_t kMaxNesting = 64;
// Operators of one statement-level expression.
inline constexpr std::size_t kMaxOps = 1000;

std::expected<ast::Body, std::string> parse(std::string_view source);

// A token as the message "line N: unexpected ..." words it.
std::string describe(const lexer::Token& token);

}  // namespace dovel_js::formcalc::parser
