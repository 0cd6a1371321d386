// Reads the subset of IEC 61131-3 structured text in which the block library is
// declared, and computes the memory layout those declarations describe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace st {

// Thrown for text outside the subset, with what was expected where.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Type {
    enum class Kind { Named, String, Pointer, Array };
    Kind kind = Kind::Named;
    std::string name;                // Named: BOOL, UDINT, ST_HSOCKET, fb_socketsend, ...
    std::size_t length = 80;         // String: characters
    std::shared_ptr<Type> inner;     // Pointer and Array: what they refer to
    std::vector<std::string> bounds; // Array: the tokens between [ and ]
};

struct Variable {
    std::string name;
    Type type;
    std::string section; // VAR_INPUT, VAR_OUTPUT, VAR, VAR_CONSTANT, or STRUCT
};

struct Declaration {
    enum class Kind { Struct, FunctionBlock, Program };
    Kind kind;
    std::string name;
    std::vector<Variable> variables;
    std::vector<std::string> body; // tokens of a program's code, comments removed
};

// Parses TYPE ... STRUCT, FUNCTION_BLOCK (declaration parts only) and PROGRAM
// (declaration parts; the code is kept as tokens). Keywords are matched
// regardless of case. Throws ParseError.
std::vector<Declaration> parse(const std::string& text);

// Splits text into tokens without comments ((* *) and //); exposed for tests.
std::vector<std::string> tokenize(const std::string& text);

struct FieldLayout {
    std::string name;
    std::size_t offset;
    std::size_t size;
    bool isString;
};

struct RecordLayout {
    std::size_t size = 0;
    std::size_t alignment = 1;
    std::vector<FieldLayout> fields;
};

// Layout with natural alignment on a 64-bit target: BOOL and BYTE 1, INT 2,
// UDINT, DINT and DWORD 4, ULINT and POINTER TO 8, STRING(n) n+1 bytes aligned 1, a
// structure at its largest member alignment, ARRAY[low..high] OF T (numeric
// bounds) its elements back to back at T's alignment. A function block instance starts
// with the runtime's 8-byte pointer, then its inputs, then its outputs; its
// size is rounded up to its alignment. Structures used as field types are
// looked up in structs. Throws ParseError for a type outside the subset.
RecordLayout layoutOf(const Declaration& declaration,
                      const std::map<std::string, Declaration>& structs);

} // namespace st
