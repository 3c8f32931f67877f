// Byte strings of the core shown in widgets: UTF-8 when they are valid UTF-8,
// else Latin-1 (old posts carry any 8-bit text).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quillet::app {

QString FromBytes(std::string_view bytes);
std::string ToBytes(const QString& text);

}  // namespace quillet::app
