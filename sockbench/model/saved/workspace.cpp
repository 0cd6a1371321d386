/*
 * Turns a list of endpoints into indented JSON and back, refusing a file whole when a value it
 * reads is unusable. Writing and reading switch over the same kinds and share the key constants,
 * so a key or kind changed on one side has to change on the other. On reading, the root's format,
 * version and list are checked first; then each entry goes through an EntryReader, whose refusals
 * are thrown as QString and caught in FromJson, which adds the entry's position. Absent settings
 * fall back to defaults, while the kind and its addresses must be there.
 */
#include "saved/workspace.h"

#include "encoding/textencoding.h"
#include "sending/checksum.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace workspace {

namespace {

// The longest timed-send interval a workspace may hold: a day.
constexpr qint64 kLongestIntervalMs = 24 * 60 * 60 * 1000;

// Both ends count: 0 passes, and so does 86400000, a full day.
bool IsSendInterval(qint64 milliseconds) {
    return milliseconds >= 0 && milliseconds <= kLongestIntervalMs;
}

bool IsChecksumName(const QString& name) {
    return ChecksumFromName(name).has_value();
}

// The keys of each kind's addresses.
constexpr char kKind[] = "kind";
constexpr char kPort[] = "port";
constexpr char kRemoteHost[] = "remoteHost";
constexpr char kRemotePort[] = "remotePort";
constexpr char kLocalPort[] = "localPort";
constexpr char kGroupAddress[] = "groupAddress";
constexpr char kGroupPort[] = "groupPort";
constexpr char kHex[] = "hex";
constexpr char kEncoding[] = "encoding";
constexpr char kWebReply[] = "webReply";
constexpr char kInterval[] = "interval";
constexpr char kChecksum[] = "checksum";
constexpr char kTemplates[] = "templates";

// As long as a host name can be.
constexpr qsizetype kLongestHost = 253;

// The text must equal KindText's exactly, so changing that text would make files saved with the
// old one unreadable.
std::optional<EndpointKind> KindNamed(const QString& text) {
    for (EndpointKind kind : kCreatableKinds) {
        if (KindText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

// A JSON number that is a whole number in lo..hi.
std::optional<qint64> WholeNumber(const QJsonValue& value, qint64 lo, qint64 hi) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast, since casting a double that does not fit qint64 is
    // undefined. 80.0 passes as 80, 80.5 fails the floor test and 1e300 the upper limit.
    if (!std::isfinite(number) || std::floor(number) != number || number < double(lo) ||
        number > double(hi))
        return std::nullopt;
    return static_cast<qint64>(number);
}

// Reads one entry; throws its refusal as text.
class EntryReader {
public:
    explicit EntryReader(const QJsonObject& object) : object_(object) {}

    int Port(const char* key) const {
        const std::optional<qint64> port = WholeNumber(Required(key), 1, 65535);
        if (!port)
            throw QStringLiteral("\"%1\"应为1到65535之间的整数").arg(QLatin1String(key));
        return static_cast<int>(*port);
    }
    QString Host(const char* key) const {
        const QJsonValue value = Required(key);
        const QString host = value.toString();
        // Trimming serves only the emptiness test: the host is returned as it stands, outer spaces
        // included. isPrint lets spaces through but refuses tabs and line breaks.
        bool printable = !host.trimmed().isEmpty() && host.size() <= kLongestHost;
        for (QChar c : host)
            printable = printable && c.isPrint();
        if (!value.isString() || !printable)
            throw QStringLiteral("\"%1\"应为不超过%2个字符的地址")
                .arg(QLatin1String(key))
                .arg(kLongestHost);
        return host;
    }
    // Only an absent key gives the fallback. A key that is there with another type, null included,
    // refuses the entry.
    bool Flag(const char* key, bool fallback) const {
        if (!object_.contains(QLatin1String(key)))
            return fallback;
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isBool())
            throw QStringLiteral("\"%1\"应为true或false").arg(QLatin1String(key));
        return value.toBool();
    }
    // Checks the type only; ReadEntry compares the text with the known names afterwards.
    QString Name(const char* key, const QString& fallback) const {
        if (!object_.contains(QLatin1String(key)))
            return fallback;
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isString())
            throw QStringLiteral("\"%1\"应为文字").arg(QLatin1String(key));
        return value.toString();
    }
    int Interval() const {
        if (!object_.contains(QLatin1String(kInterval)))
            return 0;
        // The limit of 2^31 is only a coarse one. The day in IsSendInterval decides, and it also
        // makes the cast to int fit.
        const std::optional<qint64> ms =
            WholeNumber(object_.value(QLatin1String(kInterval)), 0, qint64(1) << 31);
        if (!ms || !IsSendInterval(*ms))
            throw QStringLiteral("\"interval\"不是有效的发送间隔(毫秒)");
        return static_cast<int>(*ms);
    }

private:
    // Asks for the key first, so that a missing one gets its own message instead of a complaint
    // about its range. A key holding null counts as present and is left to the caller's type
    // check.
    QJsonValue Required(const char* key) const {
        if (!object_.contains(QLatin1String(key)))
            throw QStringLiteral("缺少\"%1\"").arg(QLatin1String(key));
        return object_.value(QLatin1String(key));
    }
    // A reference, not a copy: the object must outlive the reader, as the local one in ReadEntry
    // does.
    const QJsonObject& object_;
};

// A refusal leaves by a thrown QString, so a returned endpoint has passed the checks for its kind.
// Keys that the kind does not use are ignored, such as "port" in a UDP server's entry.
Endpoint ReadEntry(const QJsonValue& value) {
    if (!value.isObject())
        throw QStringLiteral("不是一个对象");
    const QJsonObject object = value.toObject();
    const EntryReader read(object);
    Endpoint endpoint;
    const QJsonValue kindValue = object.value(QLatin1String(kKind));
    const std::optional<EndpointKind> kind = KindNamed(kindValue.toString());
    // toVariant lets the message show a kind that is a number, such as 5, where toString would
    // give an empty text.
    if (!kindValue.isString() || !kind)
        throw QStringLiteral("未知的类型\"%1\"").arg(kindValue.toVariant().toString());
    endpoint.kind = *kind;
    switch (*kind) {
    case EndpointKind::TcpServer:
        endpoint.port = read.Port(kPort);
        endpoint.webReply = read.Flag(kWebReply, false);
        break;
    case EndpointKind::TcpClient:
        endpoint.host = read.Host(kRemoteHost);
        endpoint.port = read.Port(kRemotePort);
        break;
    case EndpointKind::UdpClient:
        endpoint.host = read.Host(kRemoteHost);
        endpoint.port = read.Port(kRemotePort);
        endpoint.localPort = read.Port(kLocalPort);
        break;
    case EndpointKind::UdpServer:
        // The key "localPort" fills port here, not localPort, which only the UDP client uses.
        // ToJson writes it back from the same field.
        endpoint.port = read.Port(kLocalPort);
        break;
    case EndpointKind::UdpGroup:
        endpoint.host = read.Host(kGroupAddress);
        endpoint.port = read.Port(kGroupPort);
        break;
    case EndpointKind::TcpServerClient:
        break; // never a kind the user makes: KindNamed does not name it
    }
    endpoint.hex = read.Flag(kHex, false);
    endpoint.encoding = read.Name(kEncoding, endpoint.encoding);
    // The default goes through this test too, so it must stay among TextEncodingNames or entries
    // without the key would be refused.
    if (!TextEncodingNames().contains(endpoint.encoding))
        throw QStringLiteral("未知的编码\"%1\"").arg(endpoint.encoding);
    endpoint.interval = read.Interval();
    endpoint.checksum = read.Name(kChecksum, endpoint.checksum);
    if (!IsChecksumName(endpoint.checksum))
        throw QStringLiteral("未知的校验方式\"%1\"").arg(endpoint.checksum);
    endpoint.templates = read.Flag(kTemplates, false);
    return endpoint;
}

} // namespace

// Values are written as they stand, without the checks that FromJson makes when it reads them
// back.
QByteArray ToJson(const std::vector<Endpoint>& endpoints) {
    QJsonArray list;
    for (const Endpoint& endpoint : endpoints) {
        QJsonObject entry;
        entry.insert(QLatin1String(kKind), KindText(endpoint.kind));
        switch (endpoint.kind) {
        case EndpointKind::TcpServer:
            entry.insert(QLatin1String(kPort), endpoint.port);
            entry.insert(QLatin1String(kWebReply), endpoint.webReply);
            break;
        case EndpointKind::TcpClient:
            entry.insert(QLatin1String(kRemoteHost), endpoint.host);
            entry.insert(QLatin1String(kRemotePort), endpoint.port);
            break;
        case EndpointKind::UdpClient:
            entry.insert(QLatin1String(kRemoteHost), endpoint.host);
            entry.insert(QLatin1String(kRemotePort), endpoint.port);
            entry.insert(QLatin1String(kLocalPort), endpoint.localPort);
            break;
        case EndpointKind::UdpServer:
            entry.insert(QLatin1String(kLocalPort), endpoint.port);
            break;
        case EndpointKind::UdpGroup:
            entry.insert(QLatin1String(kGroupAddress), endpoint.host);
            entry.insert(QLatin1String(kGroupPort), endpoint.port);
            break;
        case EndpointKind::TcpServerClient:
            // Goes on with the next endpoint, past the append below, so the entry begun above
            // never reaches the list.
            continue;
        }
        entry.insert(QLatin1String(kHex), endpoint.hex);
        entry.insert(QLatin1String(kEncoding), endpoint.encoding);
        entry.insert(QLatin1String(kInterval), endpoint.interval);
        entry.insert(QLatin1String(kChecksum), endpoint.checksum);
        // Left out when off, so that a file saved at the defaults is what it was.
        if (endpoint.templates)
            entry.insert(QLatin1String(kTemplates), true);
        list.append(entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), QLatin1String(kFormatName));
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("endpoints"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

Parsed FromJson(const QByteArray& bytes) {
    Parsed parsed;
    QJsonParseError failure{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &failure);
    if (failure.error != QJsonParseError::NoError) {
        parsed.error = QStringLiteral("文件已损坏,不是有效的JSON(第%1字节处: %2)")
                           .arg(failure.offset)
                           .arg(failure.errorString());
        return parsed;
    }
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != kFormatName) {
        parsed.error = QStringLiteral("不是本程序的会话文件");
        return parsed;
    }
    // The upper limit lies far above kVersion so that a file of version 2 gets the message about a
    // newer version, not the one about damage.
    const std::optional<qint64> version =
        WholeNumber(root.value(QStringLiteral("version")), 1, qint64(1) << 31);
    if (!version) {
        parsed.error = QStringLiteral("文件已损坏,版本号无效");
        return parsed;
    }
    if (*version > kVersion) {
        parsed.error =
            QStringLiteral("会话文件的版本(%1)比本程序能打开的版本(%2)新,请用新版本的程序打开")
                .arg(*version)
                .arg(kVersion);
        return parsed;
    }
    const QJsonValue list = root.value(QStringLiteral("endpoints"));
    if (!list.isArray()) {
        parsed.error = QStringLiteral("文件已损坏,缺少端点列表");
        return parsed;
    }
    // Gathered apart and moved into the result after the last entry: a refusal at entry 3 of 5
    // returns no endpoints at all. An empty array is read as a workspace without endpoints, not as
    // an error.
    std::vector<Endpoint> endpoints;
    const QJsonArray entries = list.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        try {
            endpoints.push_back(ReadEntry(entries.at(i)));
        } catch (const QString& why) {
            // The reason goes in last, because it may quote text from the file, and a "%1" in it
            // would otherwise be taken for a placeholder.
            parsed.error = QStringLiteral("第%1个端点: %2").arg(i + 1).arg(why);
            return parsed;
        }
    }
    parsed.endpoints = std::move(endpoints);
    return parsed;
}

} // namespace workspace
