// SPDX-License-Identifier: MIT
#include "base/json_rewrite_check.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace quorrel {

namespace {

// Walks the text once without building a value, noting the first thing that would not survive a rewrite.
class RewriteCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    // The first reason found; parse_error leaves an earlier, more specific one in place.
    std::optional<QString> problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t& text) override {
        // An integer literal only arrives here when it does not fit 64 bits.
        if (text.find_first_of(".eE") == string_t::npos)
            return fail(QStringLiteral("holds the integer %1, too large to be kept exactly")
                            .arg(QString::fromStdString(text.substr(0, 40))));
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // m_keys holds one key set per open object or array, and key() checks only the innermost. So
    // {"a":{"a":1}} passes, but {"a":1,"a":2} fails on the second "a".
    bool start_object(std::size_t) override {
        m_keys.emplace_back();
        return enter();
    }
    bool key(string_t& name) override {
        if (!m_keys.back().insert(name).second)
            return fail(QStringLiteral("has the key \"%1\" twice in one object")
                            .arg(QString::fromStdString(name.substr(0, 80))));
        return true;
    }
    // Pops the set pushed by start_object and undoes enter()'s increment, keeping both in step
    // with the nesting.
    bool end_object() override {
        m_keys.pop_back();
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        m_keys.emplace_back(); // unused, keeps the stack in step with the nesting
        return enter();
    }
    bool end_array() override {
        m_keys.pop_back();
        --m_depth;
        return true;
    }
    // Returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        if (!problem)
            problem = QStringLiteral("is not valid JSON");
        return false;
    }

private:
    // Objects and arrays count together, matching jsonNestingWithin: the 513th open bracket in a
    // row stops the parse.
    bool enter() {
        if (++m_depth > maxJsonNestingDepth)
            return fail(QStringLiteral("nests deeper than %1 levels").arg(maxJsonNestingDepth));
        return true;
    }
    bool fail(const QString& reason) {
        problem = reason;
        return false;
    }

    int m_depth = 0;
    std::vector<std::set<std::string>> m_keys;
};

} // namespace

std::optional<QString> whyJsonCannotBeRewritten(const QByteArray& bytes) {
    RewriteCheck check;
    // The final true makes the parse strict: the whole input must be one value, and bytes left
    // after it make sax_parse return false.
    const bool complete = nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                    &check, nlohmann::json::input_format_t::json, true);
    // A callback's reason takes precedence; a parse that stopped without one is still reported as
    // not JSON.
    if (check.problem)
        return check.problem;
    if (!complete)
        return QStringLiteral("is not valid JSON");
    return std::nullopt;
}

} // namespace quorrel
