#include "internal/license/license.h"

#include <re2/re2.h>

#include <set>

#include "internal/common/format.h"
#include "internal/license/spdxkey/spdxkey.h"
#include "internal/license/tables.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::license {

namespace {

MappingTable fromRows(const tables::MappingRow* rows, std::size_t n) {
  MappingTable t;
  // emplace keeps the first row when a key occurs twice.
  for (std::size_t i = 0; i < n; ++i) t.emplace(rows[i].Key, rows[i].Value);
  return t;
}

const Error& errUnexpectedEndOfInput() {
  static const Error e = Error::New("unexpected end of input");
  return e;
}
// Means only that no "(" comes next. parseCompoundExpression takes it as the cue to try a simple
// expression, so it must be returned before any token is consumed.
const Error& errUnexpectedToken() {
  static const Error e = Error::New("unexpected token");
  return e;
}

bool hasPrefix(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// A reference for a run that names nothing in the tables.
std::string buildReference(const std::vector<std::string>& tokens, std::string_view prefix) {
  // A single token that already is a reference stays unchanged instead of getting a second prefix.
  if (tokens.size() == 1 && (hasPrefix(tokens[0], prefix) || hasPrefix(tokens[0], "DocumentRef-"))) return tokens[0];
  static const RE2 outside(R"([^A-Za-z0-9\-.]+)");
  std::string out(prefix);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string t = tokens[i];
    // Other characters are deleted, not replaced, and hyphens join the tokens: "public" and
    // "domain" give "LicenseRef-public-domain", and "foo_1" becomes "foo1".
    RE2::GlobalReplace(&t, outside, "");
    if (i > 0) out += '-';
    out += t;
  }
  return out;
}

// Compound elements are grouped when joined with others by AND.
std::string parenthesize(const std::string& e) {
  std::string t(strutils::Trim(e));
  if (!t.empty() && t.front() == '(' && t.back() == ')') return t;
  if (t.find("AND") == std::string::npos && t.find("OR") == std::string::npos) return t;
  return "(" + t + ")";
}

}  // namespace

const MappingTable& LicenseMappings() {
  static const MappingTable t = fromRows(tables::kLicenseRows, tables::kLicenseRowsCount);
  return t;
}

const MappingTable& CustomMappings() {
  static const MappingTable t = fromRows(tables::kCustomRows, tables::kCustomRowsCount);
  return t;
}

const MappingTable& ExceptionMappings() {
  static const MappingTable t = fromRows(tables::kExceptionRows, tables::kExceptionRowsCount);
  return t;
}

const Error& ErrUnexpectedCharacters() {
  static const Error e = Error::New("unexpected characters after valid expression");
  return e;
}

ExpressionNormalizer::ExpressionNormalizer(MappingTable licenseMap, MappingTable exceptionMap)
    : licenseMap_(std::make_shared<const MappingTable>(std::move(licenseMap))),
      exceptionMap_(std::make_shared<const MappingTable>(std::move(exceptionMap))) {}

ExpressionNormalizer::ExpressionNormalizer(std::shared_ptr<const MappingTable> licenseMap,
                                           std::shared_ptr<const MappingTable> exceptionMap)
    : licenseMap_(std::move(licenseMap)), exceptionMap_(std::move(exceptionMap)) {}

License ExpressionNormalizer::Normalize(const packageurl::PackageURLPtr& purl, const std::vector<std::string>& texts) {
  // The set removes duplicates and sorts, so the result does not depend on the order of the texts.
  std::set<std::string> expressions;
  const std::string purlText = packageurl::String(purl);
  for (const auto& text : texts) {
    auto [expr, err] = NormalizeText(text);
    if (err) {
      // A partly parsed text still contributes its expression. Any other error drops that text
      // alone, and the rest still count.
      if (err.Is(ErrUnexpectedCharacters())) {
        logger::Debug("license:", text, " has been parsed partially for purl: ", purlText, ": ", err);
      } else {
        logger::Debug("failed to normalize license texts: ", text, " for ", purlText, ": ", err);
        continue;
      }
    }
    if (!expr.empty()) expressions.insert(std::move(expr));
  }
  if (expressions.empty()) return {};
  // A lone expression is returned as it is, without added parentheses.
  if (expressions.size() == 1) return {*expressions.begin()};
  std::string out;
  for (const auto& e : expressions) {
    if (!out.empty()) out += " AND ";
    out += parenthesize(e);
  }
  return {out};
}

std::pair<std::string, Error> ExpressionNormalizer::NormalizeText(const std::string& text) {
  // What a tool writes when the package named no licence (old setuptools'
  // "License: UNKNOWN"): no claim, so no licence.
  if (strutils::EqualFold(strutils::Trim(text), "UNKNOWN")) return {"", Error()};
  tokens_ = spdxkey::Tokenize(spdxkey::PreProcess(text));
  position_ = 0;
  // A text without tokens is no licence rather than an error.
  if (tokens_.empty()) return {"", Error()};
  auto expr = parseCompoundExpression();
  if (!expr.ok()) return {"", expr.error()};
  // Tokens left over, such as an unmatched ")", end up here with the part parsed so far.
  if (position_ < tokens_.size()) return {*expr, ErrUnexpectedCharacters()};
  return {*expr, Error()};
}

bool ExpressionNormalizer::nextIs(const char* word) const {
  return position_ < tokens_.size() && strutils::EqualFold(tokens_[position_], word);
}

Result<std::string> ExpressionNormalizer::parseCompoundExpression() {
  if (position_ >= tokens_.size()) return errUnexpectedEndOfInput();
  std::string expr;
  auto paren = parseCompoundExpressionWithParentheses();
  if (paren.ok()) {
    expr = *paren;
  } else if (!paren.error().Is(errUnexpectedToken())) {
    // An error inside the parentheses is final: tokens have been consumed, so a simple expression
    // can no longer be tried from the same place.
    return Errorf("failed to parse compound expression: %w", paren.error());
  } else {
    ASSIGN_OR_RETURN(auto simple, parseSimpleExpression(), _ << "failed to parse compound expression");
    expr = simple;
    // WITH is accepted only after a simple expression. After a closing parenthesis it is not
    // consumed, and at the outer level it is reported as unexpected characters.
    if (nextIs("WITH")) {
      ++position_;
      ASSIGN_OR_RETURN(auto exception, parseAdditionExpression(), _ << "failed to parse WITH clause");
      expr += " WITH " + exception;
    }
  }
  ASSIGN_OR_RETURN(auto ops, parseLogicalOperators(), _ << "failed to parse compound expression");
  return expr + ops;
}

Result<std::string> ExpressionNormalizer::parseCompoundExpressionWithParentheses() {
  if (position_ >= tokens_.size() || tokens_[position_] != "(") return errUnexpectedToken();
  ++position_;
  ASSIGN_OR_RETURN(auto inner, parseCompoundExpression(), _ << "failed to parse inner compound expression");
  if (position_ >= tokens_.size() || tokens_[position_] != ")") return Error::New("missing closing parenthesis");
  ++position_;
  // The parentheses stay in the output, so the text's own grouping survives.
  return "(" + inner + ")";
}

Result<std::string> ExpressionNormalizer::parseLogicalOperators() {
  std::string out;
  for (;;) {
    const char* op = nextIs("AND") ? "AND" : nextIs("OR") ? "OR" : nullptr;
    if (!op) return out;
    ++position_;
    ASSIGN_OR_RETURN(auto right, parseCompoundExpression(), _ << "failed to parse right operand of " << op << " operator");
    out += std::string(" ") + op + " " + right;
  }
}

std::vector<std::string> ExpressionNormalizer::getTokensBeforeOperator() {
  // An empty run means that an operator or the end came first; both callers make that an error.
  std::vector<std::string> run;
  while (position_ < tokens_.size() && !spdxkey::IsOperator(tokens_[position_])) run.push_back(tokens_[position_++]);
  return run;
}

Result<std::string> ExpressionNormalizer::parseSimpleExpression() {
  auto id = parseLicenseID();
  RETURN_IF_ERROR(id) << "failed to parse simple expression";
  return id;
}

Result<std::string> ExpressionNormalizer::parseLicenseID() {
  auto run = getTokensBeforeOperator();
  if (run.empty()) return Errorf("failed to parse license ID: %w", Error::New("empty token"));
  std::string key = spdxkey::BuildNormalizedIdentifierKey(run);
  if (auto it = licenseMap_->find(key); it != licenseMap_->end()) return it->second;
  // An or-later spelling of a known identifier.
  if (key.size() > 2 && key.compare(key.size() - 2, 2, "|+") == 0) {
    // The whole key was tried first, so a row of its own for the or-later form wins. Otherwise
    // "x|+" is looked up as "x", and "+" is added to the identifier found.
    if (auto it = licenseMap_->find(key.substr(0, key.size() - 2)); it != licenseMap_->end()) return it->second + "+";
  }
  // An unknown name is no error; it is kept as a reference.
  return buildReference(run, "LicenseRef-");
}

Result<std::string> ExpressionNormalizer::parseAdditionExpression() {
  auto run = getTokensBeforeOperator();
  if (run.empty()) return Errorf("failed to parse license exception ID: %w", Error::New("empty token"));
  std::string key = spdxkey::BuildNormalizedIdentifierKey(run);
  if (auto it = exceptionMap_->find(key); it != exceptionMap_->end()) return it->second;
  return buildReference(run, "AdditionRef-");
}

ExpressionNormalizer NewDefaultExpressionNormalizer() {
  // Built once, on first use, and then shared unchanged by all normalisers made here, so each call
  // copies two pointers and no table.
  static const auto ids = [] {
    auto m = std::make_shared<MappingTable>(LicenseMappings());
    // Assignment overwrites an existing key, where emplace would keep the licence table's row.
    for (const auto& [k, v] : CustomMappings()) (*m)[k] = v;
    return std::shared_ptr<const MappingTable>(std::move(m));
  }();
  static const auto exceptions = std::make_shared<const MappingTable>(ExceptionMappings());
  return ExpressionNormalizer(ids, exceptions);
}

}  // namespace kestrix::license
