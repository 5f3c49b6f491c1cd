/*
 * Builds a tooltip for each entry of the list from a fresh reading of the serial ports. Entries
 * and readings are paired by position alone, so both must keep the same order.
 */
#include "app/port_list.h"

#include "core/process_facts.h"
#include "serial/port_advice.h"
#include "serial/port_names.h"

namespace korbalind::app {
namespace {

QString ToolTip(const serial::PortInfo& info) {
    QStringList lines;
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
        // This process's own hold is told apart by its id, so "held by" names only other
        // processes.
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

void PortList::RefreshToolTips() {
    const auto infos = serial::ReadPortInfos(serial::PortDevices());
    for (int i = 0; i < count(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        // Entries beyond the readings still get a text, which replaces any older tip.
        setItemData(i, index < infos.size() ? ToolTip(infos[index]) : QString("no device"),
                    Qt::ToolTipRole);
    }
}

void PortList::showPopup() {
    // Read before the popup opens, so it shows current tips.
    RefreshToolTips();
    QComboBox::showPopup();
}

}  // namespace korbalind::app
