#include "app/port_list.h"

#include <QSignalBlocker>
#include <algorithm>

#include "core/process_facts.h"
#include "serial/port_advice.h"
#include "serial/port_names.h"

namespace korbalind::app {
namespace {

QString ToolTip(const serial::PortInfo& info, const std::string& friendlyName) {
    QStringList lines;
    if (!friendlyName.empty()) {
        lines << QString::fromStdString(friendlyName);
    }
    lines << QString::fromStdString(
        info.kernelPath == info.device ? info.device : info.device + " -> " + info.kernelPath);
    if (!info.exists) {
        lines << "not present";
    }
    if (const std::string adapter = serial::DescribeAdapter(info); !adapter.empty()) {
        lines << QString::fromStdString(adapter);
    }
    if (info.latencyTimerMs) {
        lines << QString("latency timer %1 ms").arg(*info.latencyTimerMs);
    }
    std::vector<serial::Holder> others;
    for (const auto& holder : info.holders) {
        if (holder.pid == ProcessId()) {
            lines << "open in this window";
        } else {
            others.push_back(holder);
        }
    }
    if (!others.empty()) {
        lines << QString::fromStdString("held by " + serial::HolderText(others));
    }
    return lines.join('\n');
}

}  // namespace

void PortList::RefreshPorts() {
    auto items = serial::PortItems();
    // The chosen port stays in the list while it is chosen, present or not: the list
    // is rebuilt by its names, and a choice changes only by the user's hand.
    const QString chosen = currentText();
    const bool chosenListed = std::any_of(items.begin(), items.end(), [&chosen](const auto& item) {
        return QString::fromStdString(item.name) == chosen;
    });
    if (!chosen.isEmpty() && !chosenListed) {
        items.push_back(
            {chosen.toStdString(), serial::ResolvePort(chosen.toStdString()).value_or(""), {}});
    }
    const QSignalBlocker quiet(this);
    while (count() > static_cast<int>(items.size())) {
        removeItem(count() - 1);
    }
    std::vector<std::string> devices;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto name = QString::fromStdString(items[i].name);
        if (static_cast<int>(i) < count()) {
            setItemText(static_cast<int>(i), name);
        } else {
            addItem(name);
        }
        devices.push_back(items[i].device);
    }
    setCurrentIndex(chosen.isEmpty() ? 0 : findText(chosen));
    const auto infos = serial::ReadPortInfos(devices);
    for (std::size_t i = 0; i < items.size(); ++i) {
        setItemData(static_cast<int>(i),
                    items[i].device.empty() ? QString("no device")
                                            : ToolTip(infos[i], items[i].friendlyName),
                    Qt::ToolTipRole);
    }
}

void PortList::showPopup() {
    RefreshPorts();
    QComboBox::showPopup();
}

}  // namespace korbalind::app
