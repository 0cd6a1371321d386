#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The check bytes that hex sends may carry at their end. Each kind appends in
// the byte order its protocols put on the wire.
enum class ChecksumKind {
    None,
    Sum8,            // the bytes' sum, low 8 bits
    Xor8,            // the bytes XOR-ed together
    Crc16Modbus,     // poly 0x8005 reflected, init 0xFFFF; low byte first
    Crc16CcittFalse, // poly 0x1021, init 0xFFFF, not reflected; high byte first
    Crc32,           // poly 0x04C11DB7 reflected, init and final XOR 0xFFFFFFFF; low byte first
};

inline constexpr int kChecksumKinds = 6;

// The bytes to append to data for the kind; none for ChecksumKind::None.
QByteArray ChecksumBytes(ChecksumKind kind, const QByteArray& data);

// The raw values, for the tables of published check values.
quint8 Sum8(const QByteArray& data);
quint8 Xor8(const QByteArray& data);
quint16 Crc16Modbus(const QByteArray& data);
quint16 Crc16CcittFalse(const QByteArray& data);
quint32 Crc32(const QByteArray& data);

// A stable name for files ("none", "sum8", "xor8", "crc16-modbus",
// "crc16-ccitt-false", "crc32"), and back; an unknown name gives nothing.
QString ChecksumName(ChecksumKind kind);
std::optional<ChecksumKind> ChecksumFromName(const QString& name);

// What the choice box shows for each kind, in the order of the enumeration.
QStringList ChecksumCaptions();
