/*
 * Converts between GBK bytes and QString with Qt's GBK codec, building a fresh decoder or encoder
 * on each call, so no partial-character state carries over between calls.
 */
#include "ui/gbk_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace netclock {

QString fromGbk(std::string_view text)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

Text toGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    const QByteArray bytes = encoder.encode(text);
    return textFromBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace netclock
