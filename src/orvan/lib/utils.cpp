#include "orvan/lib/utils.h"

#include "orvan/core/errors.h"

namespace orvan::lib {

QString qcolor_to_hex(const QColor& color) {
    const unsigned v = (unsigned(color.red()) << 16) | (unsigned(color.green()) << 8) | unsigned(color.blue());
    return QLatin1Char('#') + QString::number(v, 16).rightJustified(6, QLatin1Char('0'));
}

QColor hex_to_qcolor(const QString& hex) {
    bool valid = hex.size() == 7 && hex[0] == QLatin1Char('#');
    for (qsizetype i = 1; valid && i < hex.size(); ++i) {
        const char16_t c = hex[i].unicode();
        valid = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    if (!valid) throw ValueError("not a colour of the form #rrggbb: '" + hex.toStdString() + "'");
    const unsigned v = hex.mid(1).toUInt(nullptr, 16);
    return QColor((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

}  // namespace orvan::lib
