// A host's panel on the GUI thread: opening it with full answers, and one refresh (network not counted).
#include "common/clock.h"
#include "viewer/host_panel.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QWidget>

namespace flowlens {
namespace {

// The fullest answers the service gives: 16 peers, 8 services, a 31-day month.
FetchedAnswer PeersAnswerOf(int seed) {
  QByteArray body = R"({"address":"192.168.20.15","window":"100s","from":"2026-12-17T10:00:00Z","peers":[)";
  for (int i = 0; i < 16; ++i) {
    body += (i ? "," : "") + QByteArray(R"({"address":"203.0.113.)") + QByteArray::number(i) + R"(","sent":)" +
            QByteArray::number(100000 * (16 - i) + seed) + R"(,"received":)" + QByteArray::number(900000 * (16 - i)) + R"(,"error":0})";
  }
  body += R"(],"services":[)";
  for (int i = 0; i < 8; ++i) {
    body += (i ? "," : "") + QByteArray(R"({"protocol":"tcp","port":)") + QByteArray::number(440 + i) + R"(,"name":"https","sent":)" +
            QByteArray::number(50000 * (8 - i) + seed) + R"(,"received":)" + QByteArray::number(700000 * (8 - i)) + R"(,"error":12})";
  }
  return {FetchFailure::None, 200, body + "]}", -1};
}

FetchedAnswer UsageAnswer() {
  QByteArray body = R"({"by":"day","from":"2026-12-01","to":"2026-12-31","billing_day":1,"quota":50000000000,"rows":[)";
  for (int day = 1; day <= 31; ++day) {
    body += (day > 1 ? "," : "") + QByteArray(R"({"address":"192.168.20.15","name":"","period":"2026-12-)") +
            QByteArray(day < 10 ? "0" : "") + QByteArray::number(day) + R"(","sent":123456789,"received":987654321})";
  }
  return {FetchFailure::None, 200, body + "]}", -1};
}

// The panel in a window of its height, shown; its fetches are queued but never sent (no event loop runs).
struct PanelBench {
  common::ManualClock Clock{46000.5};
  ServiceClient Client;
  QWidget Window;
  HostPanel* Panel = new HostPanel(Client, Clock, [](const QString& path) { return QStringLiteral("http://127.0.0.1:9") + path; },
                                   &Window);
  HostLine Line{"192.168.20.15", 600, 10000, 734003, 9912004, 10600};
  Device Host{QStringLiteral("laptop"), QStringLiteral("00:11:22:33:44:55"), {QStringLiteral("2001:db8::15")}};

  PanelBench() {
    Window.resize(340, 690);
    Window.show();
  }
  void Open(const QString& address) {
    Panel->Open(address);
    Panel->resize(340, 690);
    Panel->ShowHost(QStringLiteral("laptop"), &Line, &Host, true);
    Panel->ShowPeers(PeersAnswerOf(0));
    Panel->ShowUsage(UsageAnswer());
    Panel->grab();  // a full render of the panel and its children
  }
};

void BM_OpenHostPanel(benchmark::State& state) {
  PanelBench bench;
  int host = 0;
  for (auto _ : state) {
    bench.Panel->Close();
    bench.Open(QStringLiteral("192.168.20.%1").arg(++host % 250));  // another host: nothing kept
  }
}
BENCHMARK(BM_OpenHostPanel)->Unit(benchmark::kMillisecond);

void BM_RefreshHostPanel(benchmark::State& state) {
  PanelBench bench;
  bench.Open(QStringLiteral("192.168.20.15"));
  int seed = 0;
  const FetchedAnswer answers[] = {PeersAnswerOf(1), PeersAnswerOf(2)};
  for (auto _ : state) {
    bench.Panel->ShowHost(QStringLiteral("laptop"), &bench.Line, &bench.Host, true);
    bench.Panel->ShowPeers(answers[++seed % 2]);
    bench.Panel->grab();  // a full render of the panel and its children
  }
}
BENCHMARK(BM_RefreshHostPanel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flowlens
