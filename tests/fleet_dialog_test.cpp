#include "app/fleet_dialog.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace zarvel {
namespace {

// A stand-in for Prometheus on 127.0.0.1: every /api/v1/query gets `body`.
class FakePrometheus {
public:
    explicit FakePrometheus(std::string body) : body_(std::move(body)) {
        listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        EXPECT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&where), length), 0);
        EXPECT_EQ(::listen(listening_, 16), 0);
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&where), &length);
        port_ = ntohs(where.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakePrometheus() {
        stop_ = true;
        ::shutdown(listening_, SHUT_RDWR);
        thread_.join();
        ::close(listening_);
    }
    QString Address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    void Serve() {
        for (;;) {
            const int fd = ::accept(listening_, nullptr, nullptr);
            if (fd < 0) {
                if (stop_) return;
                continue;
            }
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t put = ::write(fd, answer.data() + sent, answer.size() - sent);
                if (put <= 0) break;
                sent += static_cast<std::size_t>(put);
            }
            ::close(fd);
        }
    }

    std::string body_;
    int listening_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Two probes; every query answers the same values, so each probe's quantiles are its value.
const char* kTwoProbes =
    R"({"status":"success","data":{"resultType":"vector","result":[)"
    R"({"metric":{"instance":"fast:9101","folder":"/srv/a","device":"sda"},"value":[1,"0.002"]},)"
    R"({"metric":{"instance":"slow:9101","folder":"/srv/b","device":"sdb"},"value":[1,"0.75"]}]}})";

// Whether the rectangle holds pixels far darker than the most common one: text drawn on it.
bool HoldsText(const QImage& image, const QRect& area) {
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 110) ++dark;
        }
    }
    return dark > 8;
}

bool Ask(FleetDialog& dialog, const QString& address) {
    dialog.AddressBox()->setText(address);
    QSignalSpy answered(&dialog, &FleetDialog::Answered);
    dialog.Ask();
    return answered.count() > 0 || answered.wait(60000);
}

TEST(FleetDialog, ShowsTheProbesWorstFirstAndSortsByAColumn) {
    FakePrometheus prometheus(kTwoProbes);
    FleetDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(Ask(dialog, prometheus.Address()));
    QTableWidget* table = dialog.Table();
    ASSERT_EQ(table->rowCount(), 2) << dialog.Status()->text().toStdString();
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("slow:9101"));
    // The stand-in answers the native histogram's queries too: marked n.
    EXPECT_EQ(table->item(0, 5)->text(), QStringLiteral("750 ms n"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("fast:9101"));

    // Drawn: the first row's instance cell holds text, and a row below the last holds none.
    const QImage picture = table->viewport()->grab().toImage();
    const QRect first = table->visualItemRect(table->item(0, 0));
    ASSERT_TRUE(picture.rect().contains(first));
    EXPECT_TRUE(HoldsText(picture, first));
    const QRect below = first.translated(0, 3 * first.height());
    if (picture.rect().contains(below)) {
        EXPECT_FALSE(HoldsText(picture, below));
    }

    // A click on p99.9's heading sorts by it, the least first.
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(table->horizontalHeader()->sectionViewportPosition(5) + 5, 5));
    const Qt::SortOrder order = table->horizontalHeader()->sortIndicatorOrder();
    EXPECT_EQ(table->item(0, 0)->text(),
              order == Qt::AscendingOrder ? QStringLiteral("fast:9101") : QStringLiteral("slow:9101"));
    table->sortItems(5, Qt::AscendingOrder);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("fast:9101"));
    EXPECT_EQ(FleetDialog::LastAddress(), prometheus.Address());
}

TEST(FleetDialog, SaysWhatWentWrongWithTheAddress) {
    FakePrometheus notPrometheus("<html>It works</html>");
    FleetDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(Ask(dialog, notPrometheus.Address()));
    const QString said = dialog.Status()->text();
    EXPECT_TRUE(said.contains(notPrometheus.Address() + QStringLiteral(" is not a Prometheus")))
        << said.toStdString();
    EXPECT_EQ(dialog.Table()->rowCount(), 0);
    const QImage picture = dialog.Status()->grab().toImage();
    EXPECT_TRUE(HoldsText(picture, picture.rect()));

    ASSERT_TRUE(Ask(dialog, QStringLiteral("prometheus:9090")));
    EXPECT_TRUE(dialog.Status()->text().contains(QStringLiteral("cannot be asked")))
        << dialog.Status()->text().toStdString();
}

}  // namespace
}  // namespace zarvel
