#include "widgets/opened_log.h"

#include <QFile>
#include <QProgressDialog>
#include <QWidget>

#include "base/decimal_text.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "report/report_text.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

QString PathText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace

OpenedLog::OpenedLog(std::filesystem::path path, QWidget* dialogParent, double stallFloor)
    : path_(std::move(path)), dialogParent_(dialogParent), runs_(stallFloor) {
    pieces_.setInterval(0);
    connect(&pieces_, &QTimer::timeout, this, &OpenedLog::ReadPiece);
    follow_.setInterval(kFollowMilliseconds);
    connect(&follow_, &QTimer::timeout, this, &OpenedLog::Follow);
}

OpenedLog::~OpenedLog() { delete progress_.data(); }

std::optional<std::string> OpenedLog::Start() {
    if (std::optional<std::string> problem = reader_.Open(path_)) return problem;
    progress_ = new QProgressDialog(dialogParent_);
    progress_->setWindowTitle(QStringLiteral("Zarvel"));
    progress_->setLabelText(
        QStringLiteral("Reading %1…").arg(path_ == "-" ? QStringLiteral("standard input") : PathText(path_)));
    progress_->setWindowModality(Qt::NonModal);
    progress_->setMinimumDuration(kProgressDelayMilliseconds);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    const std::optional<std::uint64_t> total = reader_.TotalBytes();
    progress_->setRange(0, total && *total > 0 ? 1000 : 0);
    progress_->setValue(0);
    connect(progress_, &QProgressDialog::canceled, this, [this] {
        if (!loaded_) Fail({});
    });
    pieces_.start();
    return std::nullopt;
}

void OpenedLog::ReadPiece() {
    if (ended_) return;
    if (!loaded_ && progress_ && progress_->wasCanceled()) {
        Fail({});
        return;
    }
    const std::size_t runsBefore = runs_.Size();
    const long long samplesBefore = reader_.Samples();
    if (std::optional<std::string> problem = reader_.ReadSome(runs_, kPieceBytes)) {
        Fail(*problem);
        return;
    }
    if (loaded_) {
        if (reader_.Samples() != samplesBefore || runs_.Size() != runsBefore) emit grew();
        return;
    }
    if (const std::optional<std::uint64_t> total = reader_.TotalBytes(); total && *total > 0 && progress_) {
        progress_->setValue(
            static_cast<int>(std::min<std::uint64_t>(1000, reader_.BytesRead() * 1000 / *total)));
    }
    if (!reader_.AtEnd()) return;
    pieces_.stop();
    if (reader_.Samples() == 0) {
        // Nothing parsed: the reader's last word says why.
        std::optional<std::string> problem = reader_.Finish(runs_);
        if (reader_.Samples() == 0) {
            Fail(problem.value_or("The log " + path_.string() + " holds no samples."));
            return;
        }
    }
    loaded_ = true;
    delete progress_.data();
    follow_.start();
    emit loaded();
}

void OpenedLog::Follow() { ReadPiece(); }

void OpenedLog::Fail(const std::string& message) {
    ended_ = true;
    pieces_.stop();
    follow_.stop();
    if (progress_) progress_->hide();
    emit failed(ToQString(message));
}

std::vector<ReviewRun> OpenedLog::ReviewRuns() const {
    std::vector<ReviewRun> runs;
    const std::vector<LogRun>& facts = reader_.Runs();
    const QString file = path_ == "-" ? QStringLiteral("standard input") : PathText(path_.filename());
    for (std::size_t i = 0; i < runs_.Size() && i < facts.size(); ++i) {
        const LogRun& fact = facts[i];
        ReviewRun run;
        run.name =
            QStringLiteral("run %1 of %2, from %3")
                .arg(QLocale().toString(fact.run), file, ToQString(TimeOfDayText(fact.first).substr(0, 8)));
        QStringList context;
        context << QStringLiteral("%1 KiB test files in %2")
                       .arg(ToQString(PlainText(fact.sizeKilobytes, {LocaleDecimalPoint()})),
                            PathText(fact.folder));
        if (!fact.fileSystem.empty()) context << ToQString(fact.fileSystem);
        context << (fact.writes.empty() ? ToQString(WritesText(fact.sync, false, " \xC2\xB7 "))
                                        : ToQString(fact.writes));
        run.context = context.join(QStringLiteral(" · "));
        run.summary = &runs_.At(i).summary;
        run.tally = &runs_.At(i).tally;
        run.sizeKilobytes = fact.sizeKilobytes;
        run.folders = reader_.Folders();
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace zarvel
