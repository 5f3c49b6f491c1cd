/*
 * Turns a run's outcome, and the facts around it, into lines for the log. RunEndReport chooses the
 * wording by how the run ended and leaves the details to the helpers. These put the reason before
 * the path and fit words of context between the two. A failure text may hold several reasons,
 * which are split into one line each. No state is kept between calls.
 */
#include "app/run_report.h"

#include "app/reason_first.h"

namespace korbalind::app {
namespace {

// Empty for StopCause::None, so callers test for that before they write "Stopped by".
std::string Who(const RunEndFacts& facts) {
    switch (facts.stop) {
        case StopCause::Reset:
            return "Reset";
        case StopCause::Close:
            return "Close";
        case StopCause::Signal:
            return "the signal " + facts.signalName;
        case StopCause::None:
            break;
    }
    return {};
}

std::string Direction(const RunEndFacts& facts) {
    return facts.download ? "the download" : "the upload";
}

// ", after 3 successful passes" when earlier receivers were served.
std::string AfterSuccesses(const RunOutcome& outcome) {
    if (outcome.passesSucceeded == 0) {
        return {};
    }
    return ", after " + std::to_string(outcome.passesSucceeded) + " successful pass" +
           (outcome.passesSucceeded == 1 ? "" : "es");
}

// Fits a sentence in after a colon. Two capitals at the start are taken for an abbreviation and
// kept: "Download file" becomes "download file", but "CRC error" stays.
std::string LowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        (text.size() == 1 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Puts words of context after the reason and before the path.
std::string WithContext(const std::string& reasonFirst, const std::string& path,
                        const std::string& context) {
    // This must equal the ending ReasonFirst appends, or the context lands after the path. "The
    // serial port is busy — /dev/x" with "; nothing was sent" gives "The serial port is busy;
    // nothing was sent — /dev/x".
    const std::string tail = " \u2014 " + path;
    if (!path.empty() && reasonFirst.size() > tail.size() &&
        reasonFirst.compare(reasonFirst.size() - tail.size(), tail.size(), tail) == 0) {
        return reasonFirst.substr(0, reasonFirst.size() - tail.size()) + context + tail;
    }
    return reasonFirst + context;
}

std::string KeptLine(const KeptFile& kept, const RunEndFacts& facts) {
    return std::string(kept.complete ? "The complete upload is kept under another name"
                                     : "What arrived is kept (incomplete)") +
           "; the upload file was not written" + (facts.file.empty() ? "" : ": " + facts.file) +
           " \u2014 " + kept.path;
}

// The next "; " between two reasons at or after from; one inside the run's file name
// ("/u/a; b.dld", and the kept "/u/a; b.dld.partial") separates nothing.
std::size_t NextSeparator(const std::string& failure, const std::string& file, std::size_t from) {
    // With the file "/u/a; b.dld" in "Cannot write /u/a; b.dld; disk full", the first hit at 17
    // lies inside the name, which spans 13 to 24. The search resumes at 24 and finds the real
    // separator there.
    std::size_t end = failure.find("; ", from);
    while (end != std::string::npos && !file.empty()) {
        bool insideFile = false;
        for (std::size_t at = failure.find(file); at != std::string::npos && at <= end;
             at = failure.find(file, at + 1)) {
            if (end < at + file.size()) {
                insideFile = true;
                from = at + file.size();
                break;
            }
        }
        if (!insideFile) {
            break;
        }
        end = failure.find("; ", from);
    }
    return end;
}

// The sequence's own account of a failure: "; "-separated reasons, one of which may
// name the file it kept.
void AddFailureParts(std::vector<std::string>& lines, const std::string& failure,
                     const RunEndFacts& facts) {
    std::size_t start = 0;
    while (start < failure.size()) {
        std::size_t end = NextSeparator(failure, facts.file, start);
        if (end == std::string::npos) {
            end = failure.size();
        }
        const std::string part = failure.substr(start, end - start);
        // A kept file gets its own wording, since the path that matters there is the kept one and
        // not the run's file.
        if (const auto kept = KeptFileIn(part)) {
            lines.push_back(KeptLine(*kept, facts));
        } else {
            lines.push_back(ReasonFirst(part, facts.file, PathKind::File));
        }
        // Skips the two characters of the separator. After the last part this passes the end and
        // stops the loop.
        start = end + 2;
    }
}

std::string PortLine(const std::string& message, const RunEndFacts& facts,
                     const std::string& context) {
    return WithContext(ReasonFirst(message, facts.device, PathKind::Port), facts.device, context);
}

}  // namespace

std::vector<std::string> RunEndReport(const RunOutcome& outcome, const RunEndFacts& facts) {
    std::vector<std::string> lines;
    // A failed pass is already in the counts: 3 succeeded and 1 failed make it pass 4.
    const std::string pass = std::to_string(outcome.passesSucceeded + outcome.passesFailed);
    switch (outcome.end) {
        case RunEnd::PortNotOpened:
            lines.push_back(PortLine(outcome.message, facts, "; nothing was sent"));
            break;
        case RunEnd::CheckFailed:
            lines.push_back("Start refused: " +
                            LowerFirst(ReasonFirst(outcome.message, facts.file, PathKind::File)));
            break;
        case RunEnd::Stopped: {
            const std::string who =
                facts.stop == StopCause::None ? "Stopped" : "Stopped by " + Who(facts);
            // A stopped pass is counted apart from the failed ones, so it is added to get its
            // number. With none, the stop fell between passes.
            if (outcome.passesStopped > 0) {
                const std::string stoppedPass = std::to_string(
                    outcome.passesSucceeded + outcome.passesFailed + outcome.passesStopped);
                lines.push_back(who + " during " + Direction(facts) + " (pass " + stoppedPass +
                                ")" + AfterSuccesses(outcome));
                AddFailureParts(lines, outcome.message, facts);
            } else {
                lines.push_back(who + " while waiting for a receiver" + AfterSuccesses(outcome));
            }
            break;
        }
        case RunEnd::NotRecorded:
            lines.push_back(outcome.message);
            break;
        case RunEnd::PortLost:
            lines.push_back(PortLine(outcome.message, facts,
                                     "; while waiting for a receiver" + AfterSuccesses(outcome)));
            break;
        case RunEnd::PassFailed: {
            const std::string during = " during " + Direction(facts) + " (pass " + pass + ")";
            // The order matters: a stop from outside is named before a port error, and the
            // receiver is blamed only when neither applies and there is no message. With a message
            // alone, its parts are the whole report.
            if (facts.stop != StopCause::None) {
                lines.push_back("Stopped by " + Who(facts) + during + AfterSuccesses(outcome));
            } else if (!outcome.portError.empty()) {
                lines.push_back(
                    PortLine(outcome.portError, facts, ";" + during + AfterSuccesses(outcome)));
            } else if (outcome.message.empty()) {
                lines.push_back("The receiver refused or stopped answering" + during + ": \"" +
                                outcome.lastStatus + "\"" + AfterSuccesses(outcome));
            }
            // Adds nothing for an empty message; after a stop or port error it supplies the
            // further reasons.
            AddFailureParts(lines, outcome.message, facts);
            break;
        }
        case RunEnd::PassesDone:
            break;
    }
    return lines;
}

}  // namespace korbalind::app
