/*
 * Turns structured-text declarations into type trees and those into byte offsets. parse() cuts the
 * whole text into tokens first and hands them to a recursive-descent parser whose one read
 * position only moves forward, so each rule must consume exactly its own tokens and leave the next
 * rule at its start. Types are only recorded while parsing; whether a name is known and whether
 * array bounds are usable is decided when a layout is asked for. There layoutOf() and typeLayout()
 * call each other, since a record needs the size of its fields and a field may itself be a record.
 */
#include "st_declarations.h"

#include <algorithm>
#include <cctype>

namespace st {
namespace {

// Works on a copy, so a token keeps its spelling for names and only comparisons see capitals. The
// cast matters because toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Parser {
public:
    explicit Parser(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

    std::vector<Declaration> declarations() {
        std::vector<Declaration> result;
        while (!atEnd()) {
            std::string keyword = upper(next());
            if (keyword == "TYPE")
                result.push_back(structType());
            else if (keyword == "FUNCTION_BLOCK")
                result.push_back(functionBlock());
            else if (keyword == "PROGRAM")
                result.push_back(program());
            else
                fail("TYPE, FUNCTION_BLOCK or PROGRAM", keyword);
        }
        return result;
    }

private:
    bool atEnd() const { return pos_ >= tokens_.size(); }
    // Does not throw at the end but gives "<end>", which the tokenizer would split into three
    // tokens and so cannot produce itself. Loops that test peek() therefore keep going at the end
    // and rely on next() to throw.
    const std::string& peek() const {
        static const std::string end = "<end>";
        return atEnd() ? end : tokens_[pos_];
    }
    std::string next() {
        if (atEnd())
            throw ParseError("unexpected end of text");
        return tokens_[pos_++];
    }
    // The keyword must be given in capitals, as only the token is converted. Nothing is consumed
    // without a match, so this can serve as a loop condition that ends just behind the closing
    // keyword. If that keyword is missing, the loop body reads on until next() throws.
    bool acceptKeyword(const char* keyword) {
        if (!atEnd() && upper(peek()) == keyword) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(const char* token) {
        std::string got = next();
        if (upper(got) != token)
            fail(token, got);
    }
    // Called after the offending token was taken, so pos_ is its number counted from 1: a wrong
    // first token is reported as token 1.
    [[noreturn]] void fail(const std::string& expected, const std::string& got) const {
        throw ParseError("expected " + expected + " but found '" + got + "' (token " +
                         std::to_string(pos_) + ")");
    }
    // The tokenizer also yields 12 and 16#FF as words; the digit and character tests keep those
    // from passing as names.
    std::string identifier() {
        std::string name = next();
        if (name.empty() || !std::all_of(name.begin(), name.end(), isWordChar) ||
            std::isdigit(static_cast<unsigned char>(name[0])))
            fail("a name", name);
        return name;
    }

    Declaration structType() {
        Declaration d{Declaration::Kind::Struct, identifier(), {}, {}};
        expect(":");
        expect("STRUCT");
        while (!acceptKeyword("END_STRUCT"))
            variables("STRUCT", &d.variables);
        // The result is ignored because the semicolon after END_STRUCT is optional.
        acceptKeyword(";");
        expect("END_TYPE");
        return d;
    }

    // Sections may come in either order and more than once. Each variable carries its section's
    // name, from which layoutOf() later restores inputs before outputs.
    Declaration functionBlock() {
        Declaration d{Declaration::Kind::FunctionBlock, identifier(), {}, {}};
        while (!acceptKeyword("END_FUNCTION_BLOCK")) {
            std::string section = upper(next());
            if (section != "VAR_INPUT" && section != "VAR_OUTPUT")
                fail("VAR_INPUT, VAR_OUTPUT or END_FUNCTION_BLOCK", section);
            while (!acceptKeyword("END_VAR"))
                variables(section, &d.variables);
        }
        return d;
    }

    // Leading VAR sections become variables. The first token other than VAR starts the body, which
    // is kept token by token and not checked.
    Declaration program() {
        Declaration d{Declaration::Kind::Program, identifier(), {}, {}};
        while (upper(peek()) == "VAR") {
            next();
            std::string section = acceptKeyword("CONSTANT") ? "VAR_CONSTANT" : "VAR";
            while (!acceptKeyword("END_VAR"))
                variables(section, &d.variables);
        }
        while (!acceptKeyword("END_PROGRAM"))
            d.body.push_back(next());
        return d;
    }

    // name {, name} : type [:= initial value] ;
    void variables(const std::string& section, std::vector<Variable>* out) {
        std::vector<std::string> names{identifier()};
        while (peek() == ",") {
            next();
            names.push_back(identifier());
        }
        expect(":");
        // The type is read once and copied for each name: "a, b : INT;" adds two variables of the
        // same type and section.
        Type t = type();
        // The initial value is skipped, not stored. A semicolon inside a text literal does not end
        // it, because the literal is a single token.
        if (peek() == ":=")
            while (peek() != ";")
                next();
        expect(";");
        for (const std::string& name : names)
            out->push_back({name, t, section});
    }

    // Calls itself for what a pointer or array refers to: "POINTER TO ARRAY[0..3] OF INT" becomes
    // Pointer, then Array, then Named INT. A STRING without a length keeps the default of the Type
    // field.
    Type type() {
        Type t;
        std::string word = next();
        std::string key = upper(word);
        if (key == "STRING") {
            t.kind = Type::Kind::String;
            if (peek() == "(") {
                next();
                t.length = number();
                expect(")");
            }
        } else if (key == "POINTER") {
            expect("TO");
            t.kind = Type::Kind::Pointer;
            t.inner = std::make_shared<Type>(type());
        } else if (key == "ARRAY") {
            t.kind = Type::Kind::Array;
            expect("[");
            // Bounds stay raw tokens, so "[0..9]" gives "0", "..", "9". Constants used as bounds
            // parse as well, but typeLayout() refuses them.
            while (peek() != "]")
                t.bounds.push_back(next());
            next();
            expect("OF");
            t.inner = std::make_shared<Type>(type());
        } else {
            t.name = word;
        }
        return t;
    }

    std::size_t number() {
        std::string text = next();
        if (text.empty() || !std::all_of(text.begin(), text.end(),
                                         [](char c) { return std::isdigit((unsigned char)c); }))
            fail("a number", text);
        return std::stoul(text);
    }

    std::vector<std::string> tokens_;
    // Index of the next unread token, never beyond tokens_.size().
    std::size_t pos_ = 0;
};

struct TypeLayout {
    std::size_t size;
    std::size_t alignment;
};

// The alignment must not be 0. With 4, 5 becomes (5 + 3) / 4 * 4 = 8, and 8 stays 8.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

TypeLayout typeLayout(const Type& t, const std::map<std::string, Declaration>& structs) {
    switch (t.kind) {
    case Type::Kind::String:
        return {t.length + 1, 1};
    case Type::Kind::Pointer:
        // The target is not looked at, so a structure may hold a pointer to its own type without
        // endless recursion, and the target may be a type unknown here.
        return {8, 8};
    case Type::Kind::Array: {
        const auto isNumber = [](const std::string& text) {
            return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            });
        };
        const auto& b = t.bounds;
        // A negative bound adds a "-" token and fails the count of three. Refusing high below low
        // keeps the unsigned subtraction below from wrapping.
        if (b.size() != 3 || !isNumber(b[0]) || b[1] != ".." || !isNumber(b[2]) ||
            std::stoul(b[2]) < std::stoul(b[0]))
            throw ParseError("an array in a declaration needs numeric bounds low..high");
        const TypeLayout element = typeLayout(*t.inner, structs);
        // Both bounds are included: ARRAY[0..9] OF INT is 2 * (9 - 0 + 1) = 20 bytes, aligned to
        // 2.
        return {element.size * (std::stoul(b[2]) - std::stoul(b[0]) + 1), element.alignment};
    }
    case Type::Kind::Named:
        break;
    }
    static const std::map<std::string, TypeLayout> elementary = {
        {"BOOL", {1, 1}}, {"BYTE", {1, 1}},  {"INT", {2, 2}},   {"UDINT", {4, 4}},
        {"DINT", {4, 4}}, {"DWORD", {4, 4}}, {"ULINT", {8, 8}},
    };
    // Elementary names match in any case and win over a structure of the same name; structure
    // names must match the map's key exactly.
    if (auto it = elementary.find(upper(t.name)); it != elementary.end())
        return it->second;
    if (auto it = structs.find(t.name); it != structs.end()) {
        RecordLayout layout = layoutOf(it->second, structs);
        return {layout.size, layout.alignment};
    }
    throw ParseError("unsupported type '" + t.name + "'");
}

} // namespace

std::vector<std::string> tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (text.compare(i, 2, "(*") == 0) {
            // Searching from i + 2 keeps "(*)" from closing itself with its own star. Comments do
            // not nest: the first "*)" ends them.
            std::size_t end = text.find("*)", i + 2);
            if (end == std::string::npos)
                throw ParseError("comment without its end");
            i = end + 2;
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos)
                i = n;
        } else if (c == '\'') {
            std::size_t end = text.find('\'', i + 1);
            if (end == std::string::npos)
                throw ParseError("text literal without its end");
            // The quotes stay in the token, so a literal such as 'END_VAR' can't be taken for the
            // keyword.
            tokens.push_back(text.substr(i, end + 1 - i));
            i = end + 1;
        } else if (isWordChar(c)) {
            std::size_t start = i;
            // '#' continues a word but can't start one, which keeps 16#FF in one token.
            while (i < n && (isWordChar(text[i]) || text[i] == '#'))
                ++i;
            tokens.push_back(text.substr(start, i - start));
        } else {
            // Any character not handled above becomes a token of its own unless it begins one of
            // these pairs; nothing is rejected here.
            static const char* const pairs[] = {":=", "..", "<>", "<=", ">=", "=>"};
            std::string token(1, c);
            for (const char* p : pairs)
                if (text.compare(i, 2, p) == 0)
                    token = p;
            tokens.push_back(token);
            i += token.size();
        }
    }
    return tokens;
}

std::vector<Declaration> parse(const std::string& text) {
    return Parser(tokenize(text)).declarations();
}

RecordLayout layoutOf(const Declaration& declaration,
                      const std::map<std::string, Declaration>& structs) {
    RecordLayout layout;
    std::size_t offset = 0;
    std::vector<const Variable*> ordered;
    if (declaration.kind == Declaration::Kind::FunctionBlock) {
        offset = 8; // the runtime's pointer
        layout.alignment = 8;
        // One pass per section puts inputs before outputs whatever their order in the text, and
        // keeps the declared order within each.
        for (const char* section : {"VAR_INPUT", "VAR_OUTPUT"})
            for (const Variable& v : declaration.variables)
                if (v.section == section)
                    ordered.push_back(&v);
    } else if (declaration.kind == Declaration::Kind::Struct) {
        for (const Variable& v : declaration.variables)
            ordered.push_back(&v);
    } else {
        throw ParseError("a program has no fixed layout");
    }
    // For a structure of BOOL, DINT, BOOL the offsets are 0, 4 and 8. The fields end at 9, and the
    // alignment of 4 rounds the size up to 12.
    for (const Variable* v : ordered) {
        TypeLayout t = typeLayout(v->type, structs);
        offset = alignUp(offset, t.alignment);
        layout.fields.push_back({v->name, offset, t.size, v->type.kind == Type::Kind::String});
        offset += t.size;
        layout.alignment = std::max(layout.alignment, t.alignment);
    }
    // The padding at the end lets array elements follow each other directly and still be aligned.
    layout.size = alignUp(offset, layout.alignment);
    return layout;
}

} // namespace st
