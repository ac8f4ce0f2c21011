#include "Platform/Ui/Screenshot.h"

#include "Base/Log.h"
#include "Platform/Ui/Dialog.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

std::string SaveScreenshot(Dialog& dialog, const std::string& path)
{
    QWidget* widget = dialog.Widget();
    if (!widget) {
        return {};
    }
    std::filesystem::path target(path);
    if (target.is_relative()) {
        const char* binary = std::getenv("TOVIK_BINARY_DIR");
        std::filesystem::path base =
            binary && *binary ? std::filesystem::path(binary) : std::filesystem::current_path();
        target = base / "screenshots" / target;
    }
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    QPixmap pixmap = widget->grab();
    if (!pixmap.isNull() && widget->isWindow() && (widget->windowFlags() & Qt::WindowTitleHint)) {
        // The grab has no window frame: a caption bar with the title is drawn above it,
        // so the picture shows what the title bar would.
        // Sizes in the window's own pixels; the picture has as many of the screen's in each
        // as the scale factor says.
        const QFontMetrics metrics(widget->font());
        const int bar = metrics.height() + 8;
        const qreal scale = pixmap.devicePixelRatio();
        const int width = qRound(pixmap.width() / scale);
        const int height = qRound(pixmap.height() / scale);
        QPixmap framed(qRound(width * scale), qRound((height + bar) * scale));
        framed.setDevicePixelRatio(scale);
        framed.fill(widget->palette().color(QPalette::Highlight));
        QPainter painter(&framed);
        painter.setFont(widget->font());
        painter.setPen(widget->palette().color(QPalette::HighlightedText));
        painter.drawText(QRect(6, 0, width - 12, bar), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(widget->windowTitle(), Qt::ElideRight, width - 12));
        painter.drawPixmap(0, bar, pixmap);
        painter.end();
        pixmap = framed;
    }
    if (pixmap.isNull() || !pixmap.save(QString::fromStdString(target.string()), "PNG")) {
        LogPrintf("screenshot %s not written\n", target.string().c_str());
        return {};
    }
    return target.string();
}
