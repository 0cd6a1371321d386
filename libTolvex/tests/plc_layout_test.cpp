// The structured-text declarations that PLC programs compile against must
// describe exactly the memory the blocks read and write.
#include "records/fbrecords.h"
#include "st_declarations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// One member of a C++ record as the compiler laid it out, with offset and size in bytes.
struct CppField {
    std::string name;
    std::size_t offset;
    std::size_t size;
};

// What the compiler made of one record, held against the layout that the parser computes from the
// declaration of the same name.
struct CppRecord {
    // The key that joins the two sides: it must equal the name in the .st declaration letter for
    // letter, since the lookups compare the strings as they are.
    std::string stName;
    std::size_t size;
    std::size_t alignment;
    std::vector<CppField> fields; // every field the blocks use; not the runtime's bytes or padding
};

// Takes the name from the member itself, so the C++ members and the declared variables must be
// spelled alike, capitals included. A member that is renamed or removed in the record stops this
// table from compiling.
#define FIELD(T, f)                                                                                \
    CppField {                                                                                     \
#f, offsetof(T, f), sizeof(T::f)                                                           \
    }

// The reference table for the layout tests, built on the first call and then shared. A new block
// needs an entry here, because LayoutsMatchTheBlockRecords walks this table and not the .st files.
// The order of the fields within an entry does not matter, as compare looks them up by name, but a
// field left out is reported as declared but not in the record.
const std::vector<CppRecord>& cppRecords() {
    static const std::vector<CppRecord> records = {
        {"ST_HSOCKET",
         sizeof(tagST_HSOCKET),
         alignof(tagST_HSOCKET),
         {FIELD(tagST_HSOCKET, dwReserved), FIELD(tagST_HSOCKET, udiLocalPort),
          FIELD(tagST_HSOCKET, sLocalIP), FIELD(tagST_HSOCKET, udiRemotePort),
          FIELD(tagST_HSOCKET, sRemoteIP)}},
        {"fb_socketlisten",
         sizeof(tagfb_socketlisten_struct),
         alignof(tagfb_socketlisten_struct),
         {FIELD(tagfb_socketlisten_struct, sIPAddress), FIELD(tagfb_socketlisten_struct, udiPort),
          FIELD(tagfb_socketlisten_struct, xExecute), FIELD(tagfb_socketlisten_struct, udiTimeout),
          FIELD(tagfb_socketlisten_struct, xBusy), FIELD(tagfb_socketlisten_struct, xError),
          FIELD(tagfb_socketlisten_struct, udiErrorID), FIELD(tagfb_socketlisten_struct, hSocket)}},
        {"fb_socketconnect",
         sizeof(tagfb_socketconnect_struct),
         alignof(tagfb_socketconnect_struct),
         {FIELD(tagfb_socketconnect_struct, sIPAddress), FIELD(tagfb_socketconnect_struct, udiPort),
          FIELD(tagfb_socketconnect_struct, xExecute),
          FIELD(tagfb_socketconnect_struct, udiTimeout), FIELD(tagfb_socketconnect_struct, xBusy),
          FIELD(tagfb_socketconnect_struct, xError), FIELD(tagfb_socketconnect_struct, udiErrorID),
          FIELD(tagfb_socketconnect_struct, hSocket)}},
        {"fb_socketaccept",
         sizeof(tagfb_socketaccept_struct),
         alignof(tagfb_socketaccept_struct),
         {FIELD(tagfb_socketaccept_struct, hListenSocket),
          FIELD(tagfb_socketaccept_struct, xExecute), FIELD(tagfb_socketaccept_struct, udiTimeout),
          FIELD(tagfb_socketaccept_struct, xDone), FIELD(tagfb_socketaccept_struct, xBusy),
          FIELD(tagfb_socketaccept_struct, xError), FIELD(tagfb_socketaccept_struct, udiErrorID),
          FIELD(tagfb_socketaccept_struct, hSocket)}},
        {"fb_socketsend",
         sizeof(tagfb_socketsend_struct),
         alignof(tagfb_socketsend_struct),
         {FIELD(tagfb_socketsend_struct, hSocket), FIELD(tagfb_socketsend_struct, udiLength),
          FIELD(tagfb_socketsend_struct, pData), FIELD(tagfb_socketsend_struct, xExecute),
          FIELD(tagfb_socketsend_struct, udiTimeout), FIELD(tagfb_socketsend_struct, xBusy),
          FIELD(tagfb_socketsend_struct, xError), FIELD(tagfb_socketsend_struct, udiErrorID)}},
        {"fb_socketreceive",
         sizeof(tagfb_socketreceive_struct),
         alignof(tagfb_socketreceive_struct),
         {FIELD(tagfb_socketreceive_struct, hSocket), FIELD(tagfb_socketreceive_struct, udiLength),
          FIELD(tagfb_socketreceive_struct, pBuffer), FIELD(tagfb_socketreceive_struct, xExecute),
          FIELD(tagfb_socketreceive_struct, udiTimeout), FIELD(tagfb_socketreceive_struct, xBusy),
          FIELD(tagfb_socketreceive_struct, xError),
          FIELD(tagfb_socketreceive_struct, udiErrorID)}},
        {"fb_socketclose",
         sizeof(tagfb_socketclose_struct),
         alignof(tagfb_socketclose_struct),
         {FIELD(tagfb_socketclose_struct, hSocket), FIELD(tagfb_socketclose_struct, xExecute),
          FIELD(tagfb_socketclose_struct, udiReserved), FIELD(tagfb_socketclose_struct, xBusy),
          FIELD(tagfb_socketclose_struct, xError), FIELD(tagfb_socketclose_struct, udiErrorID)}},
        {"fb_socketreceiveex",
         sizeof(tagfb_socketreceiveex_struct),
         alignof(tagfb_socketreceiveex_struct),
         {FIELD(tagfb_socketreceiveex_struct, hSocket),
          FIELD(tagfb_socketreceiveex_struct, udiLength),
          FIELD(tagfb_socketreceiveex_struct, pBuffer),
          FIELD(tagfb_socketreceiveex_struct, xExecute),
          FIELD(tagfb_socketreceiveex_struct, udiTimeout),
          FIELD(tagfb_socketreceiveex_struct, xBusy), FIELD(tagfb_socketreceiveex_struct, xError),
          FIELD(tagfb_socketreceiveex_struct, udiErrorID),
          FIELD(tagfb_socketreceiveex_struct, udiReceived)}},
        {"fb_socketstatus",
         sizeof(tagfb_socketstatus_struct),
         alignof(tagfb_socketstatus_struct),
         {FIELD(tagfb_socketstatus_struct, xEnable), FIELD(tagfb_socketstatus_struct, hSocket),
          FIELD(tagfb_socketstatus_struct, xValid), FIELD(tagfb_socketstatus_struct, xError),
          FIELD(tagfb_socketstatus_struct, udiErrorID), FIELD(tagfb_socketstatus_struct, udiState),
          FIELD(tagfb_socketstatus_struct, sRemoteIP),
          FIELD(tagfb_socketstatus_struct, udiRemotePort),
          FIELD(tagfb_socketstatus_struct, uliBytesSent),
          FIELD(tagfb_socketstatus_struct, uliBytesReceived),
          FIELD(tagfb_socketstatus_struct, diLastError)}},
        {"fb_socketstopserver",
         sizeof(tagfb_socketstopserver_struct),
         alignof(tagfb_socketstopserver_struct),
         {FIELD(tagfb_socketstopserver_struct, hListenSocket),
          FIELD(tagfb_socketstopserver_struct, xExecute),
          FIELD(tagfb_socketstopserver_struct, xBusy), FIELD(tagfb_socketstopserver_struct, xError),
          FIELD(tagfb_socketstopserver_struct, udiErrorID)}},
        {"fb_socketreceiveframe",
         sizeof(tagfb_socketreceiveframe_struct),
         alignof(tagfb_socketreceiveframe_struct),
         {FIELD(tagfb_socketreceiveframe_struct, hSocket),
          FIELD(tagfb_socketreceiveframe_struct, udiLength),
          FIELD(tagfb_socketreceiveframe_struct, pBuffer),
          FIELD(tagfb_socketreceiveframe_struct, xExecute),
          FIELD(tagfb_socketreceiveframe_struct, udiTimeout),
          FIELD(tagfb_socketreceiveframe_struct, udiMode),
          FIELD(tagfb_socketreceiveframe_struct, abyDelimiter),
          FIELD(tagfb_socketreceiveframe_struct, udiDelimiterLength),
          FIELD(tagfb_socketreceiveframe_struct, udiFixedLength),
          FIELD(tagfb_socketreceiveframe_struct, udiLengthOffset),
          FIELD(tagfb_socketreceiveframe_struct, udiLengthSize),
          FIELD(tagfb_socketreceiveframe_struct, xLengthLittleEndian),
          FIELD(tagfb_socketreceiveframe_struct, diLengthAdjust),
          FIELD(tagfb_socketreceiveframe_struct, udiMaxLength),
          FIELD(tagfb_socketreceiveframe_struct, xBusy),
          FIELD(tagfb_socketreceiveframe_struct, xError),
          FIELD(tagfb_socketreceiveframe_struct, udiErrorID),
          FIELD(tagfb_socketreceiveframe_struct, udiReceived)}},
        {"fb_socketconnectname",
         sizeof(tagfb_socketconnectname_struct),
         alignof(tagfb_socketconnectname_struct),
         {FIELD(tagfb_socketconnectname_struct, sHost),
          FIELD(tagfb_socketconnectname_struct, udiPort),
          FIELD(tagfb_socketconnectname_struct, xExecute),
          FIELD(tagfb_socketconnectname_struct, udiTimeout),
          FIELD(tagfb_socketconnectname_struct, xBusy),
          FIELD(tagfb_socketconnectname_struct, xError),
          FIELD(tagfb_socketconnectname_struct, udiErrorID),
          FIELD(tagfb_socketconnectname_struct, hSocket)}},
        {"fb_socketresolve",
         sizeof(tagfb_socketresolve_struct),
         alignof(tagfb_socketresolve_struct),
         {FIELD(tagfb_socketresolve_struct, sHost), FIELD(tagfb_socketresolve_struct, xExecute),
          FIELD(tagfb_socketresolve_struct, udiTimeout), FIELD(tagfb_socketresolve_struct, xBusy),
          FIELD(tagfb_socketresolve_struct, xError), FIELD(tagfb_socketresolve_struct, udiErrorID),
          FIELD(tagfb_socketresolve_struct, sIPAddress),
          FIELD(tagfb_socketresolve_struct, udiAddresses)}},
        // The TLS blocks.
        {"fb_sockettlscontext",
         sizeof(tagfb_sockettlscontext_struct),
         alignof(tagfb_sockettlscontext_struct),
         {FIELD(tagfb_sockettlscontext_struct, udiContext),
          FIELD(tagfb_sockettlscontext_struct, sCaFile),
          FIELD(tagfb_sockettlscontext_struct, sCertFile),
          FIELD(tagfb_sockettlscontext_struct, sKeyFile),
          FIELD(tagfb_sockettlscontext_struct, sPskIdentity),
          FIELD(tagfb_sockettlscontext_struct, abyPsk),
          FIELD(tagfb_sockettlscontext_struct, udiPskLength),
          FIELD(tagfb_sockettlscontext_struct, xVerifyOff),
          FIELD(tagfb_sockettlscontext_struct, xTls13Only),
          FIELD(tagfb_sockettlscontext_struct, xExecute),
          FIELD(tagfb_sockettlscontext_struct, xBusy), FIELD(tagfb_sockettlscontext_struct, xError),
          FIELD(tagfb_sockettlscontext_struct, udiErrorID)}},
        {"fb_sockettlsconnect",
         sizeof(tagfb_sockettlsconnect_struct),
         alignof(tagfb_sockettlsconnect_struct),
         {FIELD(tagfb_sockettlsconnect_struct, sIPAddress),
          FIELD(tagfb_sockettlsconnect_struct, udiPort),
          FIELD(tagfb_sockettlsconnect_struct, xExecute),
          FIELD(tagfb_sockettlsconnect_struct, udiTimeout),
          FIELD(tagfb_sockettlsconnect_struct, udiContext),
          FIELD(tagfb_sockettlsconnect_struct, sServerName),
          FIELD(tagfb_sockettlsconnect_struct, xBusy), FIELD(tagfb_sockettlsconnect_struct, xError),
          FIELD(tagfb_sockettlsconnect_struct, udiErrorID),
          FIELD(tagfb_sockettlsconnect_struct, hSocket)}},
        {"fb_sockettlslisten",
         sizeof(tagfb_sockettlslisten_struct),
         alignof(tagfb_sockettlslisten_struct),
         {FIELD(tagfb_sockettlslisten_struct, sIPAddress),
          FIELD(tagfb_sockettlslisten_struct, udiPort),
          FIELD(tagfb_sockettlslisten_struct, xExecute),
          FIELD(tagfb_sockettlslisten_struct, udiTimeout),
          FIELD(tagfb_sockettlslisten_struct, udiContext),
          FIELD(tagfb_sockettlslisten_struct, xBusy), FIELD(tagfb_sockettlslisten_struct, xError),
          FIELD(tagfb_sockettlslisten_struct, udiErrorID),
          FIELD(tagfb_sockettlslisten_struct, hSocket)}},
        {"fb_sockettlsstatus",
         sizeof(tagfb_sockettlsstatus_struct),
         alignof(tagfb_sockettlsstatus_struct),
         {FIELD(tagfb_sockettlsstatus_struct, hSocket),
          FIELD(tagfb_sockettlsstatus_struct, xExecute), FIELD(tagfb_sockettlsstatus_struct, xBusy),
          FIELD(tagfb_sockettlsstatus_struct, xError),
          FIELD(tagfb_sockettlsstatus_struct, xVerified),
          FIELD(tagfb_sockettlsstatus_struct, udiErrorID),
          FIELD(tagfb_sockettlsstatus_struct, udiVersion),
          FIELD(tagfb_sockettlsstatus_struct, diVerifyResult),
          FIELD(tagfb_sockettlsstatus_struct, sCipher),
          FIELD(tagfb_sockettlsstatus_struct, sPeerSubject)}},
        {"fb_socketoption",
         sizeof(tagfb_socketoption_struct),
         alignof(tagfb_socketoption_struct),
         {FIELD(tagfb_socketoption_struct, hSocket), FIELD(tagfb_socketoption_struct, xExecute),
          FIELD(tagfb_socketoption_struct, xKeepAliveOff),
          FIELD(tagfb_socketoption_struct, udiKeepAliveIdle),
          FIELD(tagfb_socketoption_struct, udiKeepAliveInterval),
          FIELD(tagfb_socketoption_struct, udiKeepAliveCount),
          FIELD(tagfb_socketoption_struct, udiUserTimeout), FIELD(tagfb_socketoption_struct, xBusy),
          FIELD(tagfb_socketoption_struct, xError), FIELD(tagfb_socketoption_struct, udiErrorID)}},
        // The UDP blocks and the status with datagram counts.
        {"fb_socketudpcreate",
         sizeof(tagfb_socketudpcreate_struct),
         alignof(tagfb_socketudpcreate_struct),
         {FIELD(tagfb_socketudpcreate_struct, sIPAddress),
          FIELD(tagfb_socketudpcreate_struct, udiPort),
          FIELD(tagfb_socketudpcreate_struct, udiReceiveBufferSize),
          FIELD(tagfb_socketudpcreate_struct, xExecute), FIELD(tagfb_socketudpcreate_struct, xBusy),
          FIELD(tagfb_socketudpcreate_struct, xError),
          FIELD(tagfb_socketudpcreate_struct, udiErrorID),
          FIELD(tagfb_socketudpcreate_struct, hSocket)}},
        {"fb_socketudpsendto",
         sizeof(tagfb_socketudpsendto_struct),
         alignof(tagfb_socketudpsendto_struct),
         {FIELD(tagfb_socketudpsendto_struct, hSocket),
          FIELD(tagfb_socketudpsendto_struct, sRemoteIP),
          FIELD(tagfb_socketudpsendto_struct, udiRemotePort),
          FIELD(tagfb_socketudpsendto_struct, udiLength),
          FIELD(tagfb_socketudpsendto_struct, pData), FIELD(tagfb_socketudpsendto_struct, xExecute),
          FIELD(tagfb_socketudpsendto_struct, udiTimeout),
          FIELD(tagfb_socketudpsendto_struct, xBusy), FIELD(tagfb_socketudpsendto_struct, xError),
          FIELD(tagfb_socketudpsendto_struct, udiErrorID)}},
        {"fb_socketudpreceivefrom",
         sizeof(tagfb_socketudpreceivefrom_struct),
         alignof(tagfb_socketudpreceivefrom_struct),
         {FIELD(tagfb_socketudpreceivefrom_struct, hSocket),
          FIELD(tagfb_socketudpreceivefrom_struct, udiLength),
          FIELD(tagfb_socketudpreceivefrom_struct, pBuffer),
          FIELD(tagfb_socketudpreceivefrom_struct, xExecute),
          FIELD(tagfb_socketudpreceivefrom_struct, udiTimeout),
          FIELD(tagfb_socketudpreceivefrom_struct, xBusy),
          FIELD(tagfb_socketudpreceivefrom_struct, xError),
          FIELD(tagfb_socketudpreceivefrom_struct, udiErrorID),
          FIELD(tagfb_socketudpreceivefrom_struct, udiReceived),
          FIELD(tagfb_socketudpreceivefrom_struct, udiDatagramSize),
          FIELD(tagfb_socketudpreceivefrom_struct, sRemoteIP),
          FIELD(tagfb_socketudpreceivefrom_struct, udiRemotePort)}},
        {"fb_socketudpclose",
         sizeof(tagfb_socketudpclose_struct),
         alignof(tagfb_socketudpclose_struct),
         {FIELD(tagfb_socketudpclose_struct, hSocket), FIELD(tagfb_socketudpclose_struct, xExecute),
          FIELD(tagfb_socketudpclose_struct, xBusy), FIELD(tagfb_socketudpclose_struct, xError),
          FIELD(tagfb_socketudpclose_struct, udiErrorID)}},
        {"fb_socketudpaddmulticast",
         sizeof(tagfb_socketudpaddmulticast_struct),
         alignof(tagfb_socketudpaddmulticast_struct),
         {FIELD(tagfb_socketudpaddmulticast_struct, hSocket),
          FIELD(tagfb_socketudpaddmulticast_struct, sMulticastIP),
          FIELD(tagfb_socketudpaddmulticast_struct, sInterfaceIP),
          FIELD(tagfb_socketudpaddmulticast_struct, xExecute),
          FIELD(tagfb_socketudpaddmulticast_struct, xBusy),
          FIELD(tagfb_socketudpaddmulticast_struct, xError),
          FIELD(tagfb_socketudpaddmulticast_struct, udiErrorID)}},
        {"fb_socketudpdropmulticast",
         sizeof(tagfb_socketudpdropmulticast_struct),
         alignof(tagfb_socketudpdropmulticast_struct),
         {FIELD(tagfb_socketudpdropmulticast_struct, hSocket),
          FIELD(tagfb_socketudpdropmulticast_struct, sMulticastIP),
          FIELD(tagfb_socketudpdropmulticast_struct, sInterfaceIP),
          FIELD(tagfb_socketudpdropmulticast_struct, xExecute),
          FIELD(tagfb_socketudpdropmulticast_struct, xBusy),
          FIELD(tagfb_socketudpdropmulticast_struct, xError),
          FIELD(tagfb_socketudpdropmulticast_struct, udiErrorID)}},
        {"fb_socketudpoption",
         sizeof(tagfb_socketudpoption_struct),
         alignof(tagfb_socketudpoption_struct),
         {FIELD(tagfb_socketudpoption_struct, hSocket),
          FIELD(tagfb_socketudpoption_struct, xExecute),
          FIELD(tagfb_socketudpoption_struct, xMulticastLoopOff),
          FIELD(tagfb_socketudpoption_struct, udiMulticastTtl),
          FIELD(tagfb_socketudpoption_struct, sMulticastInterface),
          FIELD(tagfb_socketudpoption_struct, xBusy), FIELD(tagfb_socketudpoption_struct, xError),
          FIELD(tagfb_socketudpoption_struct, udiErrorID)}},
        {"fb_socketstatusex",
         sizeof(tagfb_socketstatusex_struct),
         alignof(tagfb_socketstatusex_struct),
         {FIELD(tagfb_socketstatusex_struct, xEnable), FIELD(tagfb_socketstatusex_struct, hSocket),
          FIELD(tagfb_socketstatusex_struct, xValid), FIELD(tagfb_socketstatusex_struct, xError),
          FIELD(tagfb_socketstatusex_struct, udiErrorID),
          FIELD(tagfb_socketstatusex_struct, udiState),
          FIELD(tagfb_socketstatusex_struct, sRemoteIP),
          FIELD(tagfb_socketstatusex_struct, udiRemotePort),
          FIELD(tagfb_socketstatusex_struct, uliBytesSent),
          FIELD(tagfb_socketstatusex_struct, uliBytesReceived),
          FIELD(tagfb_socketstatusex_struct, diLastError),
          FIELD(tagfb_socketstatusex_struct, uliDatagramsSent),
          FIELD(tagfb_socketstatusex_struct, uliDatagramsReceived),
          FIELD(tagfb_socketstatusex_struct, uliDatagramsTruncated),
          FIELD(tagfb_socketstatusex_struct, udiDatagramsDropped)}},
    };
    return records;
}

#undef FIELD

// A file that cannot be opened gives an empty text and no error, so the failure shows only later,
// for instance as a section missing from the guide or as fixture text that is not found.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The declarations of every .st file directly in the library's directory.
std::vector<st::Declaration> libraryDeclarations() {
    std::vector<st::Declaration> all;
    // The iterator does not descend into subdirectories, so the programs under examples stay out.
    // It also promises no order, which is why the callers search by name or collect the names in a
    // set.
    for (const auto& entry : std::filesystem::directory_iterator(PLC_DECLARATIONS_DIR))
        if (entry.path().extension() == ".st")
            for (auto& d : st::parse(readFile(entry.path())))
                all.push_back(std::move(d));
    return all;
}

// Blocks have members of structure type, such as hSocket, and layoutOf needs the declaration of
// that type to know its size and alignment. The map holds copies, so it does not depend on the
// vector it was built from. If a name occurs twice, emplace keeps the first.
std::map<std::string, st::Declaration> structsOf(const std::vector<st::Declaration>& all) {
    std::map<std::string, st::Declaration> structs;
    for (const auto& d : all)
        if (d.kind == st::Declaration::Kind::Struct)
            structs.emplace(d.name, d);
    return structs;
}

// Differences between the layout a declaration describes and the C++ record.
// A text field may be declared shorter than the C++ field when the bytes it
// leaves are exactly the alignment padding before the next field.
std::vector<std::string> compare(const st::RecordLayout& declared, const CppRecord& cpp) {
    // All differences are collected before returning, since one wrong member usually shifts those
    // behind it and the whole list shows where the shift begins. An empty result means that the
    // layouts agree.
    std::vector<std::string> problems;
    // Builds texts such as "pData: size 4 declared, 8 in the record". WrongDeclarationsAreCaught
    // looks for the beginning of these texts, so a change of the wording or of the order of the
    // two numbers must be made there too.
    auto note = [&](const std::string& field, const std::string& what, std::size_t st,
                    std::size_t c) {
        problems.push_back(field + ": " + what + " " + std::to_string(st) + " declared, " +
                           std::to_string(c) + " in the record");
    };
    // Differences of the record as a whole are reported under the record's name. The size also
    // reveals a change at the very end, where no later member is left to move: fb_socketreceiveex
    // without its last member is reported with size 80.
    if (declared.size != cpp.size)
        note(cpp.stName, "size", declared.size, cpp.size);
    if (declared.alignment != cpp.alignment)
        note(cpp.stName, "alignment", declared.alignment, cpp.alignment);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < declared.fields.size(); ++i) {
        const st::FieldLayout& f = declared.fields[i];
        // A repeated name is reported but still compared like the others, so its second place
        // normally adds an offset problem as well. The set also serves the last loop, which looks
        // for fields that were never declared.
        if (!seen.insert(f.name).second)
            problems.push_back(f.name + ": declared twice");
        // The search goes by name and not by position, so two members that changed places are
        // reported with their wrong offsets and not as missing.
        auto c = std::find_if(cpp.fields.begin(), cpp.fields.end(),
                              [&](const CppField& x) { return x.name == f.name; });
        if (c == cpp.fields.end()) {
            problems.push_back(f.name + ": declared but not in the record");
            // Without a C++ field there is nothing to compare offset and size with.
            continue;
        }
        if (f.offset != c->offset)
            note(f.name, "offset", f.offset, c->offset);
        // The bytes from the start of this member to the start of the next declared one, or to the
        // end of the record for the last member. Alignment padding behind the member is therefore
        // included.
        std::size_t span =
            (i + 1 < declared.fields.size() ? declared.fields[i + 1].offset : declared.size) -
            f.offset;
        // In fb_socketlisten the C++ sIPAddress has 84 bytes, while STRING(80) takes 81. It starts
        // at 8 and the next member at 92, so the span is 84 and the shorter text is accepted. Only
        // texts get this leniency: uliBytesSent declared as a 4-byte UDINT would also leave a span
        // of 8 before the next ULINT, and must still be reported. A text longer than the C++ field
        // is never accepted.
        bool padsToRecord = f.isString && f.size < c->size && c->size == span;
        if (f.size != c->size && !padsToRecord)
            note(f.name, "size", f.size, c->size);
    }
    // The opposite direction of the loop above: a member deleted from the declaration leaves no
    // entry there to complain about, and only shows here or through the offsets of others.
    for (const CppField& c : cpp.fields)
        if (seen.count(c.name) == 0)
            problems.push_back(c.name + ": in the record but not declared");
    return problems;
}

// Compares one declaration given as text, usually an altered one, with the C++ record called name.
// The context supplies the structure types that the text refers to; the text itself need not come
// from a file.
std::vector<std::string> compareDeclaration(const std::string& text, const std::string& name,
                                            const std::vector<st::Declaration>& context) {
    auto parsed = st::parse(text);
    std::vector<st::Declaration> all = context;
    all.insert(all.end(), parsed.begin(), parsed.end());
    auto structs = structsOf(all);
    // structsOf keeps the first declaration of a name, which would be the one from the context.
    // When the text itself declares a structure, this assignment makes its version count.
    if (parsed.size() == 1 && parsed[0].kind == st::Declaration::Kind::Struct)
        structs[parsed[0].name] = parsed[0];
    const auto& records = cppRecords();
    auto cpp = std::find_if(records.begin(), records.end(),
                            [&](const CppRecord& r) { return r.stName == name; });
    // A name without a record is a mistake in the test and not a layout difference, so it ends the
    // test with an exception before the end iterator could be dereferenced.
    if (cpp == records.end())
        throw std::logic_error("no C++ record for " + name);
    // Only the first declaration in the text is compared. at throws if the text holds none, where
    // an index would read past the end.
    return compare(st::layoutOf(parsed.at(0), structs), *cpp);
}

// Relies on each declaration being in a file of its own name, so fb_socketlisten is read from
// fb_socketlisten.st.
std::string declarationFile(const std::string& name) {
    return readFile(std::filesystem::path(PLC_DECLARATIONS_DIR) / (name + ".st"));
}

} // namespace

// The sets must be equal, so the test fails for a declaration that is missing and also for one
// that was added without being listed here. The handle structure counts as a name like the blocks.
TEST(PlcDeclarations, DeclareExactlyTheHandleAndTheBlocks) {
    std::set<std::string> names;
    for (const auto& d : libraryDeclarations())
        names.insert(d.name);
    EXPECT_EQ(names, (std::set<std::string>{
                         "ST_HSOCKET", "fb_socketaccept", "fb_socketclose", "fb_socketconnect",
                         "fb_socketlisten", "fb_socketoption", "fb_socketreceive", "fb_socketsend",
                         "fb_socketreceiveex", "fb_socketstatus", "fb_socketstopserver",
                         // the UDP blocks and the status with datagram counts
                         "fb_socketudpcreate", "fb_socketudpsendto", "fb_socketudpreceivefrom",
                         "fb_socketudpclose", "fb_socketudpaddmulticast",
                         "fb_socketudpdropmulticast", "fb_socketudpoption", "fb_socketstatusex",
                         // the receive of a whole message
                         "fb_socketreceiveframe",
                         // the connect by host name and the lookup alone
                         "fb_socketconnectname", "fb_socketresolve",
                         // the TLS blocks
                         "fb_sockettlscontext", "fb_sockettlsconnect", "fb_sockettlslisten",
                         "fb_sockettlsstatus"}));
}

// The integration guide lists the entry function of every declared block where
// it tells how the runtime binds them (section 1), and describes every block
// added after the six where it says it does (section 7).
TEST(PlcGuide, NamesEveryDeclaredBlockWhereItSaysItDoes) {
    const std::string guide = readFile(std::filesystem::path(PLC_DECLARATIONS_DIR) / "README.md");
    // Cuts out one section, from its heading up to the next heading of the same level. The newline
    // ties the match to the start of a line, and the dot after the number keeps a search for
    // section 1 from stopping at section 10.
    const auto section = [&](const std::string& number) {
        const std::size_t start = guide.find("\n### " + number + ". ");
        EXPECT_NE(start, std::string::npos) << "section " << number;
        // The search starts one character further on, or it would find the section's own heading
        // again and the section would be empty.
        const std::size_t end = guide.find("\n### ", start + 1);
        // In the last section end is npos; the difference is then larger than the rest of the text
        // and substr stops at its end. A missing section yields an empty text, so the comparison
        // below fails too instead of substr throwing.
        return start == std::string::npos ? std::string() : guide.substr(start, end - start);
    };
    // Collects the first capture group of each match, that is, the block name without the
    // punctuation around it. Being a set, the result does not depend on the order in the guide or
    // on how often a block is mentioned.
    const auto matches = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            found.insert((*it)[1]);
        return found;
    };
    // The six blocks that section 7 need not describe. They are still expected in section 1.
    const std::set<std::string> classic = {"fb_socketlisten",  "fb_socketaccept",
                                           "fb_socketconnect", "fb_socketsend",
                                           "fb_socketreceive", "fb_socketclose"};
    std::set<std::string> blocks, added;
    for (const auto& d : libraryDeclarations()) {
        // The handle is a structure without an entry function, so it belongs in neither set.
        if (d.kind == st::Declaration::Kind::FunctionBlock) {
            blocks.insert(d.name);
            if (classic.count(d.name) == 0)
                added.insert(d.name);
        }
    }
    // Equality works both ways: a block absent from the guide fails, and so does an entry function
    // in the guide that belongs to no declared block. The pattern accepts lower-case letters only,
    // so a block name with a digit or a capital would not be found.
    EXPECT_EQ(matches(section("1"), std::regex("`(fb_socket[a-z]+)__main`")), blocks);
    // Here a block counts as described only where its name stands in bold code type; a passing
    // mention in plain code type does not satisfy the test.
    EXPECT_EQ(matches(section("7"), std::regex("\\*\\*`(fb_socket[a-z]+)`\\*\\*")), added);
}

TEST(PlcDeclarations, LayoutsMatchTheBlockRecords) {
    const auto all = libraryDeclarations();
    const auto structs = structsOf(all);
    for (const CppRecord& cpp : cppRecords()) {
        // The declarations come in directory order and the table in its own, so each record
        // searches for its partner.
        auto d = std::find_if(all.begin(), all.end(),
                              [&](const st::Declaration& x) { return x.name == cpp.stName; });
        // The assertion must be a fatal one, as the next line dereferences d. The comparison after
        // it is an expectation, so that one wrong block does not hide the problems of the others.
        ASSERT_NE(d, all.end()) << cpp.stName;
        EXPECT_THAT(compare(st::layoutOf(*d, structs), cpp), IsEmpty()) << cpp.stName;
    }
}

// Pins down the real numbers for one block. LayoutsMatchTheBlockRecords alone would still pass if
// the record and the declaration were changed together, although PLC programs already compiled
// would then no longer fit.
TEST(PlcDeclarations, TheListenAddressIsAnEightyCharacterTextPlusPadding) {
    const auto all = libraryDeclarations();
    auto listen = std::find_if(all.begin(), all.end(), [](const st::Declaration& d) {
        return d.name == "fb_socketlisten";
    });
    ASSERT_NE(listen, all.end());
    auto layout = st::layoutOf(*listen, structsOf(all));
    // Guards the access to fields[0] below.
    ASSERT_FALSE(layout.fields.empty());
    EXPECT_EQ(layout.fields[0].name, "sIPAddress");
    EXPECT_EQ(layout.fields[0].offset, 8u) << "the first 8 bytes belong to the runtime";
    // 80 characters and the terminating zero.
    EXPECT_EQ(layout.fields[0].size, 81u);
    // The text occupies bytes 8 to 88. The following UDINT needs an offset divisible by 4, so it
    // goes to 92, which is 0x5C, and bytes 89 to 91 are padding.
    EXPECT_EQ(layout.fields[1].offset, 0x5Cu);
}

// The comparison must notice each kind of wrong declaration.
TEST(PlcDeclarations, WrongDeclarationsAreCaught) {
    // One deliberate error: in the declaration file of block the text from is replaced by to. The
    // text from must match the file character by character, spaces and line breaks included, so
    // realigning the columns of a .st file means changing the cases too. For example, exchanging
    // xBusy and xError in fb_socketlisten moves xBusy from 104 to 105, and STRING(84) takes 85
    // bytes, which end at 93 and push udiPort from 92 to 96.
    struct Case {
        std::string block;
        std::string from;
        std::string to;
        std::string problem; // a text the report must contain
    } cases[] = {
        {"fb_socketlisten", "STRING(80)", "STRING(84)", "udiPort: offset"},
        {"fb_socketlisten", "xBusy      : BOOL;\n    xError     : BOOL;",
         "xError     : BOOL;\n    xBusy      : BOOL;", "xBusy: offset 105"},
        {"fb_socketaccept", "xDone         : BOOL;\n", "", "xDone: in the record but not declared"},
        {"fb_socketsend", "pData      : POINTER TO BYTE;", "pData      : UDINT;", "pData: size 4"},
        {"ST_HSOCKET", "sLocalIP      : STRING(15);", "sLocalIP      : STRING(16);",
         "sLocalIP: size 17"},
        {"fb_socketclose", "    udiReserved : UDINT;\n", "",
         "udiReserved: in the record but not declared"},
        {"fb_socketclose",
         "    udiReserved : UDINT;\nEND_VAR\nVAR_OUTPUT\n    xBusy       : BOOL;\n"
         "    xError      : BOOL;\n    udiErrorID  : UDINT;\n",
         "END_VAR\nVAR_OUTPUT\n    xBusy       : BOOL;\n    xError      : BOOL;\n"
         "    udiErrorID  : UDINT;\n    udiReserved : UDINT;\n",
         "udiReserved: offset"},
        {"fb_socketsend", "    xError     : BOOL;\n", "    xError     : BOOL;\n    xBusy : BOOL;\n",
         "xBusy: declared twice"},
        {"fb_socketreceive", "udiTimeout : UDINT;", "udiTimeOut : UDINT;",
         "udiTimeOut: declared but not in the record"},
        {"fb_socketstatus", "uliBytesSent     : ULINT;", "uliBytesSent     : UDINT;",
         "uliBytesSent: size 4"},
        {"fb_socketstatus", "    xEnable          : BOOL;\n", "",
         "xEnable: in the record but not declared"},
        {"fb_socketreceiveex", "    udiReceived : UDINT;\n", "", "fb_socketreceiveex: size 80"},
        {"fb_socketreceiveframe", "ARRAY[0..3] OF BYTE", "ARRAY[0..4] OF BYTE",
         "udiDelimiterLength: offset"},
        {"fb_socketreceiveframe", "xLengthLittleEndian : BOOL;", "xLengthLittleEndian : UDINT;",
         "xLengthLittleEndian: size 4"},
        {"fb_socketconnectname", "sHost      : STRING(255);", "sHost      : STRING(80);",
         "udiPort: offset"},
    };
    const auto context = libraryDeclarations();
    for (const Case& c : cases) {
        std::string text = declarationFile(c.block);
        // The search begins at the end of the first comment, since the comment may quote the same
        // words. If there is no comment, the inner find gives npos, the outer one then finds
        // nothing, and the assertion below reports it.
        auto at = text.find(c.from, text.find("*)")); // in the declaration, not its comment
        // Without this check a case whose text no longer occurs would make replace throw, and the
        // message would not tell which case it was.
        ASSERT_NE(at, std::string::npos) << c.block << ": fixture text not found: " << c.from;
        text.replace(at, c.from.size(), c.to);
        // The block's own correct declaration is left out of the context, so the altered text is
        // the only declaration of that name.
        std::vector<st::Declaration> others;
        for (const auto& d : context)
            if (d.name != c.block)
                others.push_back(d);
        // It is enough that one of the reported problems contains the text. Most errors cause
        // several: a member that grows also shifts the members behind it and may change the size
        // of the record.
        EXPECT_THAT(compareDeclaration(text, c.block, others),
                    testing::Contains(HasSubstr(c.problem)))
            << c.block << ": " << c.from << " -> " << c.to;
    }
}

TEST(PlcDeclarations, ALongerAddressTextFillingThePaddingIsEquallyValid) {
    // The counterpart of the cases above: a declaration that differs from the library's and must
    // still be accepted.
    std::string text = declarationFile("fb_socketlisten");
    // The 10 is the length of STRING(80). If the text were missing, replace would throw on the
    // npos position and the test would fail, so it cannot pass on an unchanged declaration.
    text.replace(text.find("STRING(80)", text.find("*)")), 10, "STRING(83)");
    // STRING(83) takes 84 bytes, which is exactly the size of the C++ field. udiPort stays at 92,
    // and the exception for padded texts is not needed.
    EXPECT_THAT(compareDeclaration(text, "fb_socketlisten", libraryDeclarations()), IsEmpty());
}

TEST(StructuredTextParser, ReadsTheSubsetAndRefusesTheRest) {
    // One text for several features at once: a comment within a comment, keywords in lower case,
    // two names sharing a type, a line comment, and a text without a length.
    auto parsed = st::parse("(* a (* comment *)\n"
                            "type T : struct a, b : BOOL; // two flags\n"
                            " s : STRING; p : POINTER TO BYTE; end_struct end_type");
    ASSERT_EQ(parsed.size(), 1u);
    auto layout = st::layoutOf(parsed[0], {});
    // The names a and b share one type but must give two fields, so with s and p there are four.
    ASSERT_EQ(layout.fields.size(), 4u);
    EXPECT_EQ(layout.fields[2].size, 81u) << "STRING without a length holds 80 characters";
    // The flags lie at 0 and 1 and the text at 2 to 82. The pointer needs a multiple of 8, so it
    // moves from 83 to 88 and ends at 96, which is also the size of the structure. Unlike a
    // function block, a structure has no runtime bytes in front.
    EXPECT_EQ(layout.fields[3].offset, 88u);
    EXPECT_EQ(layout.size, 96u);

    // In order: a type outside the subset, a variable section outside it, a missing semicolon, a
    // structure type that nobody declared, and a comment without an end.
    const char* refused[] = {
        "FUNCTION_BLOCK F VAR_INPUT x : REAL; END_VAR END_FUNCTION_BLOCK",
        "FUNCTION_BLOCK F VAR_IN_OUT x : BOOL; END_VAR END_FUNCTION_BLOCK",
        "TYPE T : STRUCT x : BOOL END_STRUCT END_TYPE",
        "FUNCTION_BLOCK F VAR_INPUT h : UNKNOWN_HANDLE; END_VAR END_FUNCTION_BLOCK",
        "(* never closed",
    };
    // Parsing and layout are tried together because an error may surface in either; an unknown
    // type, for instance, depends on the map of structures, which is empty here. Only ParseError
    // counts: if parse accepted a text and returned nothing, at would throw another exception and
    // the test would fail.
    for (const char* text : refused)
        EXPECT_THROW(st::layoutOf(st::parse(text).at(0), {}), st::ParseError) << text;

    // Both bounds of an array are included, so 0..3 has four elements and 1..2 has two.
    auto arrays = st::layoutOf(st::parse("TYPE A : STRUCT b : BOOL; d : ARRAY[0..3] OF BYTE;\n"
                                         "u : ARRAY[1..2] OF UDINT; END_STRUCT END_TYPE")
                                   .at(0),
                               {});
    ASSERT_EQ(arrays.fields.size(), 3u);
    EXPECT_EQ(arrays.fields[1].offset, 1u);
    EXPECT_EQ(arrays.fields[1].size, 4u);
    // The flag takes byte 0 and the byte array bytes 1 to 4, as bytes need no alignment. The UDINT
    // array moves from 5 to the next multiple of 4, which is 8, and its 8 bytes bring the size to
    // 16.
    EXPECT_EQ(arrays.fields[2].offset, 8u) << "an array of UDINT is aligned as one";
    EXPECT_EQ(arrays.size, 16u);
    // A bound that is not a number, bounds in falling order, and a single length in place of a
    // range must each be refused rather than give an array of some arbitrary size.
    for (const char* bounds : {"[0..N]", "[3..0]", "[4]"})
        EXPECT_THROW(st::layoutOf(st::parse(std::string("TYPE A : STRUCT d : ARRAY") + bounds +
                                            " OF BYTE; END_STRUCT END_TYPE")
                                      .at(0),
                                  {}),
                     st::ParseError)
            << bounds;
}

// Every example program uses only members the blocks declare and sets only
// their inputs; together the examples use all six blocks, the UDP ones a UDP
// echo and a multicast announcement need, the framed receive, the connect by
// name and the TLS blocks.
TEST(PlcExamples, UseTheBlocksAsDeclared) {
    // The map, and later instances, point into library, so that vector must stay unchanged and
    // alive while they are used.
    std::map<std::string, const st::Declaration*> blocks;
    const auto library = libraryDeclarations();
    for (const auto& d : library)
        if (d.kind == st::Declaration::Kind::FunctionBlock)
            blocks[d.name] = &d;
    // Returns the section in which the block declares the member, such as VAR_INPUT. An empty text
    // means that the block has no such member, and as it differs from VAR_INPUT, it also fails the
    // check for inputs.
    auto sectionOf = [](const st::Declaration& block, const std::string& member) -> std::string {
        for (const auto& v : block.variables)
            if (v.name == member)
                return v.section;
        return "";
    };

    // Filled when an instance appears in a program's statements; declaring one without touching it
    // does not count as use.
    std::set<std::string> used;
    std::vector<std::string> problems;
    int programs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(PLC_DECLARATIONS_DIR) / "examples")) {
        // Every entry of the directory is parsed whatever its extension, and each must hold a
        // single PROGRAM, so other files do not belong there. A violation ends the test at once,
        // because the code below relies on parsed[0].
        auto parsed = st::parse(readFile(entry.path()));
        ASSERT_EQ(parsed.size(), 1u) << entry.path();
        ASSERT_EQ(parsed[0].kind, st::Declaration::Kind::Program) << entry.path();
        ++programs;
        const std::string where = entry.path().filename().string() + ": ";

        std::map<std::string, const st::Declaration*> instances; // instance -> its block
        for (const auto& v : parsed[0].variables) {
            // For an array the element type decides, so an array of blocks is registered under its
            // name like a single instance. Only one level is unwrapped. Variables of other types
            // find no entry in blocks and are ignored.
            const st::Type* t = &v.type;
            if (t->kind == st::Type::Kind::Array)
                t = t->inner.get();
            if (auto b = blocks.find(t->name); b != blocks.end())
                instances[v.name] = b->second;
        }
        // The statements are checked as a flat list of tokens, without building expressions. An
        // instance name is followed either by a dot and a member or by a parenthesis that opens a
        // call, with an index possibly in between.
        const auto& body = parsed[0].body;
        for (std::size_t i = 0; i < body.size(); ++i) {
            auto inst = instances.find(body[i]);
            // A name after a dot is a member of something else, even if it is spelled like an
            // instance.
            if (inst == instances.end() || (i > 0 && body[i - 1] == "."))
                continue;
            const st::Declaration& block = *inst->second;
            used.insert(block.name);
            // j looks ahead to the token that decides the form, while i goes on one token at a
            // time, so instances used inside an index or as an argument get their own turn. For
            // conns[i].xBusy, j passes over the index and stops at the dot.
            std::size_t j = i + 1;
            if (j < body.size() && body[j] == "[") // an index (never nested in the examples)
                while (j < body.size() && body[j] != "]")
                    ++j;
            // Steps over the closing bracket; without an index this does nothing.
            if (j < body.size() && body[j] == "]")
                ++j;
            if (j + 1 < body.size() && body[j] == ".") {
                const std::string& member = body[j + 1];
                std::string section = sectionOf(block, member);
                // Reading a member is allowed for inputs and outputs alike. It becomes an
                // assignment only when := follows the member directly, and then it must be an
                // input.
                if (section.empty())
                    problems.push_back(where + body[i] + "." + member + ": no such member");
                else if (j + 2 < body.size() && body[j + 2] == ":=" && section != "VAR_INPUT")
                    problems.push_back(where + body[i] + "." + member + ": assigns an output");
            } else if (j < body.size() && body[j] == "(") {
                // Counts open parentheses so that only the call's own arguments are checked. In a
                // call such as send(pData := ADR(buffer)), pData stands at depth 1 and is checked,
                // while buffer stands at depth 2 and is passed over.
                int depth = 0;
                // Starts on the opening parenthesis, which raises the depth to 1, so body[k - 1]
                // exists whenever an argument is examined. The loop ends at the parenthesis that
                // brings the depth back to 0. An argument name must follow the opening parenthesis
                // or a comma and be followed by :=, so outputs bound in another way are not
                // examined here.
                for (std::size_t k = j; k < body.size(); ++k) {
                    if (body[k] == "(")
                        ++depth;
                    else if (body[k] == ")" && --depth == 0)
                        break;
                    else if (depth == 1 && k + 1 < body.size() && body[k + 1] == ":=" &&
                             (body[k - 1] == "(" || body[k - 1] == ",") &&
                             sectionOf(block, body[k]) != "VAR_INPUT")
                        problems.push_back(where + body[i] + "(" + body[k] +
                                           " := ...): not an input");
                }
            }
        }
    }
    // With an empty directory the loop finds no problems, so the number of programs is checked
    // separately.
    EXPECT_GE(programs, 1);
    EXPECT_THAT(problems, IsEmpty());
    // An exact list again: an example that starts to use a further block needs an entry here, and
    // removing the only example of a listed block fails. Declared blocks without an example, such
    // as fb_socketresolve or fb_socketstopserver, are left out on that account.
    EXPECT_EQ(used, (std::set<std::string>{
                        "fb_socketaccept", "fb_socketclose", "fb_socketconnect", "fb_socketlisten",
                        "fb_socketreceive", "fb_socketsend",
                        // the UDP examples
                        "fb_socketudpcreate", "fb_socketudpsendto", "fb_socketudpreceivefrom",
                        "fb_socketudpclose", "fb_socketudpaddmulticast", "fb_socketudpoption",
                        // the receive of a whole message (ModbusServer.st)
                        "fb_socketreceiveframe",
                        // the connect by host name (NameClient.st)
                        "fb_socketconnectname",
                        // the TLS examples
                        "fb_sockettlscontext", "fb_sockettlsconnect", "fb_sockettlslisten",
                        "fb_sockettlsstatus", "fb_socketreceiveex", "fb_socketstatus"}));
}
