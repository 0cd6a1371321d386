/*
 * Computes the check bytes for a block of data and maps each kind to its stable name and its
 * caption. ChecksumBytes picks the function and the byte order; the functions themselves return
 * plain numbers. The enumeration's values index the name table, so the two must keep the same
 * order.
 */
#include "sending/checksum.h"

#include <array>

namespace {

constexpr std::array<const char*, kChecksumKinds> kNames = {
    "none", "sum8", "xor8", "crc16-modbus", "crc16-ccitt-false", "crc32"};

// For "123456789" Crc16Modbus gives 0x4B37, which goes out as 37 4B.
void AppendLowFirst(QByteArray& out, quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// For "123456789" Crc16CcittFalse gives 0x29B1, which goes out as 29 B1.
void AppendHighFirst(QByteArray& out, quint32 value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

quint8 Sum8(const QByteArray& data) {
    quint8 sum = 0;
    // The cast keeps the low 8 bits: 0xFF and 0x02 add up to 0x101 and leave 0x01.
    for (char byte : data)
        sum = static_cast<quint8>(sum + static_cast<quint8>(byte));
    return sum;
}

quint8 Xor8(const QByteArray& data) {
    quint8 value = 0;
    for (char byte : data)
        value ^= static_cast<quint8>(byte);
    return value;
}

quint16 Crc16Modbus(const QByteArray& data) {
    quint16 crc = 0xFFFF;
    for (char byte : data) {
        // The reflected form takes the lowest bit first, so the byte enters at the low end and
        // 0xA001 is 0x8005 with its bits mirrored.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001)
                            : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

quint16 Crc16CcittFalse(const QByteArray& data) {
    quint16 crc = 0xFFFF;
    for (char byte : data) {
        // Here the highest bit goes first, so the byte enters at the top. The casts below drop the
        // bit shifted out beyond 16.
        crc ^= static_cast<quint16>(static_cast<quint8>(byte) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021)
                                 : static_cast<quint16>(crc << 1);
    }
    return crc;
}

quint32 Crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

QByteArray ChecksumBytes(ChecksumKind kind, const QByteArray& data) {
    QByteArray out;
    switch (kind) {
    case ChecksumKind::None:
        break;
    case ChecksumKind::Sum8:
        out += static_cast<char>(Sum8(data));
        break;
    case ChecksumKind::Xor8:
        out += static_cast<char>(Xor8(data));
        break;
    case ChecksumKind::Crc16Modbus:
        AppendLowFirst(out, Crc16Modbus(data), 2);
        break;
    case ChecksumKind::Crc16CcittFalse:
        AppendHighFirst(out, Crc16CcittFalse(data), 2);
        break;
    case ChecksumKind::Crc32:
        // Low byte first, as an Ethernet frame's check sequence and a gzip
        // trailer carry it.
        AppendLowFirst(out, Crc32(data), 4);
        break;
    }
    return out;
}

QString ChecksumName(ChecksumKind kind) {
    // No range test: the kind must be one of the enumeration's values.
    return QLatin1String(kNames[static_cast<std::size_t>(kind)]);
}

std::optional<ChecksumKind> ChecksumFromName(const QString& name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == QLatin1String(kNames[i]))
            return static_cast<ChecksumKind>(i);
    }
    return std::nullopt;
}

// kChecksumKinds does not size this list, so a new kind needs its caption added here by hand.
QStringList ChecksumCaptions() {
    return {QStringLiteral("无"),
            QStringLiteral("累加和"),
            QStringLiteral("异或"),
            QStringLiteral("CRC-16 (Modbus)"),
            QStringLiteral("CRC-16 (CCITT-FALSE)"),
            QStringLiteral("CRC-32")};
}
