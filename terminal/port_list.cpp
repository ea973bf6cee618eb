/*
 * Fills the port box from a scan of the serial lines, in order of COM number. Rebuild and Refresh
 * both run List and differ only in whether earlier probe results in entries_ may be reused.
 */
#include "terminal/port_list.h"

#include "serial/port_scan.h"
#include "terminal/open_failure_text.h"

namespace terminal {
namespace {
// The same limit as in ShownPortOf, where COM29 is stored as 28.
constexpr unsigned kHighestListedPort = 29;
}

PortList::PortList(PortListBox& box, serial::SerialPort& port) : box_(box), port_(port) {}

void PortList::Rebuild() { List(true); }

void PortList::Refresh() { List(false); }

void PortList::List(bool probeListed) {
    const serial::PortScan scan = serial::PortScan::Take();
    std::map<unsigned, Entry> entries;
    for (unsigned n = 1; n <= kHighestListedPort; ++n) {
        const std::optional<serial::NamedLine> line = scan.Line(n);
        if (!line) continue;
        const bool ours = port_.Holds(*line);
        const auto listed = entries_.find(n);
        // A number that now leads to another device or path, or whose line this program has since
        // opened or closed, is probed again.
        const bool keep = !probeListed && listed != entries_.end() &&
                          listed->second.device == line->line.device &&
                          listed->second.path == line->line.path && listed->second.ours == ours;
        Entry entry{line->line.device, line->line.path, ours,
                    keep ? listed->second.report : port_.ProbeLine(*line)};
        // An absent port gets no entry, so the next Refresh probes it again if the scan still
        // finds its line.
        if (entry.report.result != serial::ProbeResult::PortAbsent) entries[n] = std::move(entry);
    }
    // Replaced only after the loop, which looks up the earlier reports in the old map.
    entries_ = std::move(entries);

    box_.ClearList();
    for (const auto& [n, entry] : entries_) {
        const QString name = QStringLiteral("COM%1").arg(n);
        if (entry.report.result == serial::ProbeResult::PortInUse) {
            box_.AddPort(name + QStringLiteral("(used)"),
                         QString::fromStdString(AsToolTip(
                             DescribeOpenFailure(name.toStdString(), entry.report.reason))));
        } else {
            box_.AddPort(name, QString());
        }
    }
}

}  // namespace terminal
