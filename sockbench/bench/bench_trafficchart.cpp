// The traffic chart's share of the event loop: 200,000 datagrams a second of
// 32 bytes for 5 s into one endpoint's window, shown as a "UDP Server" shows
// them, with the window's chart shown (last minute, then last hour) and
// without it, in turns; for each the datagrams shown and the longest gap of
// the event loop (a 1 ms timer measures it). Run in a private network
// namespace under Xvfb, where the chart is really painted:
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_trafficchart   (one command line)

#include "Unit1.h"
#include "datagramflood.h"
#include "datapanel.h"
#include "datawindow/trafficchart.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "mainwindow/program.h"
#include "platform/nmudp.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr double kRate = 200000;

TMySocket* AddEndpoint(TForm1& form) {
    auto record = std::make_unique<TMySocket>(EndpointKind::UdpServer);
    TTreeNode* node = form.TreeView1->AddChild(form.KindNode(kind::UdpServer), "127.0.0.1[9]");
    node->Data = record.get();
    record->Node = node;
    form.MakeDataWindow(record.get());
    form.RefreshStatus(record.get());
    return form.SocketList->Add(std::move(record));
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        usleep(20000);
    }
    QApplication::processEvents();
}

// One flood; chart: 0 none, else the seconds it shows. Returns the longest
// gap in milliseconds.
double Flood(TForm1& form, int chart) {
    TMySocket* record = AddEndpoint(form);
    TFrmData* window = record->DataForm;
    if (chart) {
        window->ShowChart(true);
        window->Chart->SetSpan(chart);
    }
    Settle();
    auto receiver = std::make_unique<platform::TNMUDP>();
    if (!receiver->SetLocalPort(0)) {
        std::printf("  cannot bind a UDP socket\n");
        return 0;
    }
    const auto port = static_cast<quint16>(receiver->BoundPort());
    long long shown = 0;
    receiver->OnDataReceived = [&](platform::TNMUDP* sender, int count, const QString&, int) {
        if (count < 0)
            return;
        form.ShowReceived(record, sender->ReadStream());
        ++shown;
    };
    GapMeter gaps(1);
    DatagramFlood flood(port, DatagramFlood::PerSecond{kRate, 32}, std::chrono::seconds(5));
    gaps.Start();
    while (flood.Sending())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double longest = gaps.Stop();
    flood.Join();
    const char* what = chart == 0 ? "no chart" : chart == 60 ? "chart, 1 min" : "chart, 1 h";
    long long charted = 0;
    if (window->Chart)
        for (qint64 s = window->Chart->Now() - 59; s <= window->Chart->Now(); ++s)
            charted += window->Chart->Series().At(s).ReceivedMessages;
    std::printf("  %-13s %9lld %9lld %9lld %17.1f\n", what, flood.Datagrams(), shown, charted,
                longest);
    std::fflush(stdout);
    receiver.reset();
    record->DataForm = nullptr;
    window->Release();
    record->Node->Data = nullptr;
    form.TreeView1->Delete(record->Node);
    form.SocketList->Remove(record);
    Settle();
    return longest;
}

} // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    const auto form = CreateProgramForms();
    form->show();
    Settle();
    std::printf("Flood: %.0f datagrams/s of 32 bytes for 5 s into one window, three turns\n"
                "(\"charted\": messages in the chart's last minute):\n",
                kRate);
    std::printf("  %-13s %9s %9s %9s %17s\n", "", "sent", "shown", "charted", "longest gap (ms)");
    double without = 0;
    double with = 0;
    for (int turn = 0; turn < 3; ++turn) {
        without = std::max(without, Flood(*form, 0));
        with = std::max(with, Flood(*form, 60));
        with = std::max(with, Flood(*form, 3600));
    }
    std::printf("Longest gap over all turns: %.1f ms without the chart, %.1f ms with it "
                "(%+.0f %%; goal: within 20 %%)\n",
                without, with, without > 0 ? (with / without - 1) * 100 : 0.0);
    return 0;
}
