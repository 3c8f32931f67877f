/*
 * Converts between core byte strings and Qt text for widgets.
 */
#include "app/text.h"

#include <QStringDecoder>

namespace quillet::app {

QString FromBytes(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // Any invalid UTF-8 sequence falls back to Latin-1, which maps every byte to one character.
  if (!decoder.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToBytes(const QString& text) {
  return text.toStdString();
}

}  // namespace quillet::app
