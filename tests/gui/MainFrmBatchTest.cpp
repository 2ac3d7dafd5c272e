// The main window around a batch: a batch replaced on disk while the window
// is open, stopping a batch, its summary and sending again only what failed;
// an empty one, one the gateway refuses the account for, and the preview's
// length.

#include "app/MainFrm.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "FaultProxy.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "Platform/CodePage.h"
#include "Platform/DateTime.h"
#include "Shell/Progress.h"
#include "Shell/SentMemory.h"
#include "TestSupport.h"
#include "app/SingleInstance.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>

using namespace plovex;
using plovex::test::BoxText;
using plovex::test::Child;
using plovex::test::GatewaySim;
using plovex::test::ReadAll;
using plovex::test::SentPhones;
using plovex::test::TempDir;
using plovex::test::WriteAll;

namespace {

constexpr char kContentA[] = R"({"sms_template_code":"SMS_01","name":"张三","amount":"10","balance":"90"})";
constexpr char kContentB[] = R"({"sms_template_code":"SMS_02","code":"402913"})";

QStringList JournalLines(const TempDir& dir) {
  const QString text = QString::fromStdString(LegacyToUtf8(ReadAll(dir.File("smsLog.txt"))));
  QStringList lines;
  for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) {
    const auto at = line.indexOf(" Log: [");
    lines << (at < 0 ? line : line.mid(at + 7).chopped(1));
  }
  return lines;
}

// The summary line without the time it names.
QString SummaryOf(const QString& resultBox) {
  QStringList lines = resultBox.split('\n', Qt::SkipEmptyParts);
  if (lines.isEmpty()) return "(empty)";
  return lines.last().remove(QRegularExpression(", 用时 [0-9]+\\.[0-9]秒$"));
}

QStringList Numbers(int first, int count) {
  QStringList phones;
  for (int k = 0; k < count; ++k) phones << QString::number(13900000000LL + first + k);
  return phones;
}

// Clicks the window's button once it shows during a batch.
class WhenVisible {
public:
  WhenVisible(QWidget* widget, std::function<void()> action, std::function<bool()> ready = {}) {
    QObject::connect(&FTimer, &QTimer::timeout, [this, widget, action = std::move(action), ready = std::move(ready)] {
      if (!widget->isVisible() || !widget->isEnabled() || (ready && !ready())) return;
      FTimer.stop();
      done = true;
      action();
    });
    FTimer.start(20);
  }
  bool done = false;

private:
  QTimer FTimer;
};

} // namespace

class MainFrmBatchTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void replacedIntake_data();
  void replacedIntake();
  void replacedIntakeDuringABatch();
  void stop_data();
  void stop();
  void aStoppedBatchReplacedByAHandOffIsJournalledOnce();
  void retryAfterTheBalanceRanOut();
  void retryOfUncertainRecipientsOnlyWhenConfirmed();
  void retryAfterADroppedLinkSettlesFirst_data();
  void retryAfterADroppedLinkSettlesFirst();
  void theSameBatchAgainAsksFirst();
  void theGuardSeesOtherDoorsAndRepeatedListings_data();
  void theGuardSeesOtherDoorsAndRepeatedListings();
  void sentButNotRecordedIsNeverCalledFailed();
  void interruptedBatchIsTakenUpAfterAQuestion();
  void everyoneAgainIsConfirmedOnce();
  void closingDuringABatchAsksAndStopsFirst();
  void emptyBatchSaysSo();
  void previewCountsCharactersAndMessages_data();
  void previewCountsCharactersAndMessages();
  void uncertainRetrySaysWhatHappened_data();
  void uncertainRetrySaysWhatHappened();
  void sendingAgainAfterOnlyUncertainOutcomesAsks();
  void refusedAccountStopsTheBatchAndKeepsTheRest();

private:
  void LoadIntake(const QStringList& phones, const char* content);
  // A window sends the loaded batch and 停止 is pressed once the first send
  // has reached the gateway: an interrupted record with one done.
  void StopAfterTheFirstSend();

  std::unique_ptr<GatewaySim> sim;
  std::unique_ptr<TempDir> storeDir;
  std::unique_ptr<TempDir> dir;
};

void MainFrmBatchTest::StopAfterTheFirstSend() {
  TMainForm first(QStringList{"plovex"});
  first.show();
  QVERIFY(QTest::qWaitForWindowExposed(&first));
  sim->Fault({{"path", "/sms/send"}, {"delayMs", 300}, {"times", -1}});
  auto* stop = Child<QPushButton>(first, "btnStop");
  WhenVisible press(
      stop, [&] { QTest::mouseClick(stop, Qt::LeftButton); }, [&] { return !SentPhones(*sim).isEmpty(); });
  QTest::mouseClick(Child<QToolButton>(first, "btnSendSMS"), Qt::LeftButton);
  sim->ClearFaults();
}

void MainFrmBatchTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
  storeDir = std::make_unique<TempDir>();
  OpenSMSLogStore(storeDir->File("sms.db3"));
}

void MainFrmBatchTest::cleanupTestCase() {
  CloseSMSLogStore();
  sim.reset();
}

void MainFrmBatchTest::init() {
  dir = test::BeginWindowTest(*sim);
  test::UseGatewaySim(*sim);
}

void MainFrmBatchTest::cleanup() { test::EndWindowTest(dir); }

void MainFrmBatchTest::LoadIntake(const QStringList& phones, const char* content) {
  WriteAll(dir->File("sms.txt"),
           Utf8ToLegacy((phones.join("\r\n") + "\r\n发送内容\r\n" + QString::fromUtf8(content)).toStdString()));
}

void MainFrmBatchTest::replacedIntake_data() {
  QTest::addColumn<bool>("changed");
  QTest::addColumn<bool>("fromAuto");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("replaced");
  // The first phone of the old batch was sent by another door: noted in the
  // program folder's memory (plovex auto), or only as a row of sms.db3.
  QTest::addColumn<QString>("sentElsewhere");
  QTest::newRow("unchanged") << false << false << true << false << false << "";
  QTest::newRow("changed, load it") << true << false << true << true << true << "";
  QTest::newRow("changed, load it, plovex auto sent the first") << true << false << true << true << true << "memory";
  QTest::newRow("changed, load it, the first has its row") << true << false << true << true << true << "row";
  QTest::newRow("changed, keep the old one") << true << false << false << true << false << "";
  // An auto instance sends that batch itself: offering it would send it twice.
  QTest::newRow("changed, sent by an auto instance") << true << true << true << false << false << "";
}

void MainFrmBatchTest::replacedIntake() {
  QFETCH(bool, changed);
  QFETCH(bool, fromAuto);
  QFETCH(bool, answer);
  QFETCH(bool, asked);
  QVERIFY(!asked || changed);
  QFETCH(bool, replaced);
  QFETCH(QString, sentElsewhere);
  LoadIntake({"13800000301", "13800000302"}, kContentA);
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  if (sentElsewhere == "memory") {
    TSentMemory memory(SentMemoryPath(), now);
    memory.Record(MessageKey(kContentA), "13800000301", now - 60000);
  } else if (sentElsewhere == "row") {
    auto row = std::make_unique<TSQLSMSLog>();
    row->phone = "13800000301";
    row->content = kContentA;
    row->datetime = NowLocal();
    row->state = "OK";
    QCOMPARE(SMSLogStore()->AddSendSMSMessage(std::move(row)), kStoreWritten);
  }
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.AddResultLine("上次的结果");
  const QStringList journalBefore = JournalLines(*dir);
  QCOMPARE(journalBefore, (QStringList{"准备发送:13800000301", "准备发送:13800000302"}));

  if (changed) LoadIntake({"13900000009"}, kContentB);
  if (asked) TMessageBoxes::SetNextAnswer(answer);
  form.HandleCopyData(fromAuto ? AutoMsgCopyData() : LoadMsgCopyData());
  QTest::qWait(50);

  const QStringList questions = TMessageBoxes::Recorded();
  if (asked) {
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].contains("sms.txt"), qPrintable(questions[0]));
    QCOMPARE(TMessageBoxes::RecordedCaptions(), QStringList{QuestionTitle("询问")});
  } else {
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join('|')));
  }
  if (replaced) {
    QCOMPARE(BoxText(form, "mmoPhone"), QString("13900000009\n"));
    QCOMPARE(BoxText(form, "mmoMessage"), QString(kContentB));
    QCOMPARE(BoxText(form, "mmoResult"), QString());
  } else {
    QCOMPARE(BoxText(form, "mmoPhone"), QString("13800000301\n13800000302\n"));
    QCOMPARE(BoxText(form, "mmoMessage"), QString(kContentA));
    QCOMPARE(BoxText(form, "mmoResult"), QString("上次的结果\n"));
  }
  // A trace of each recipient of the batch it replaced that no door sent,
  // then the new batch's lines, as every load writes them.
  QStringList expectedJournal = journalBefore;
  if (replaced) {
    const bool firstSent = !sentElsewhere.isEmpty();
    QVERIFY2(questions[0].contains(firstSent ? "还有 1 个号码没有发送" : "还有 2 个号码没有发送"),
             qPrintable(questions[0]));
    if (!firstSent) expectedJournal << "发送短信: (未发送) 已被新批次替换 13800000301";
    expectedJournal << "发送短信: (未发送) 已被新批次替换 13800000302"
                    << "准备发送:13900000009";
  }
  QCOMPARE(JournalLines(*dir), expectedJournal);

  // The same file again: asked once per new file, never again.
  TMessageBoxes::StopRecording();
  TMessageBoxes::StartRecording();
  form.HandleCopyData(LoadMsgCopyData());
  QTest::qWait(50);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());
  QCOMPARE(JournalLines(*dir), expectedJournal);
}

void MainFrmBatchTest::replacedIntakeDuringABatch() {
  LoadIntake({"13800000001", "13800000002", "13800000003"}, kContentA);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  TempDir runtime;
  const QString name = test::ChannelName(runtime);
  TSingleInstanceServer server([&form](const TCopyData& m) { form.HandleCopyData(m); });
  QVERIFY(server.Listen(name));
  sim->Fault({{"path", "/sms/send"}, {"delayMs", 300}, {"times", -1}});

  // A second start while the batch runs: the host has written a new batch.
  std::future<bool> secondStart;
  bool askedDuringBatch = false;
  WhenVisible during(Child<QPushButton>(form, "btnStop"), [&] {
    LoadIntake({"13900000009"}, kContentB);
    secondStart = std::async(std::launch::async, [name] { return SendCopyData(name, LoadMsgCopyData()); });
  });
  bool answeredDuringBatch = false;
  QTimer watch;
  connect(&watch, &QTimer::timeout, this, [&] {
    if (!Child<QProgressBar>(form, "pbSend")->isVisible()) return;
    if (!TMessageBoxes::Recorded().isEmpty()) askedDuringBatch = true;
    if (secondStart.valid() && secondStart.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      answeredDuringBatch = true;
  });
  watch.start(10);
  TMessageBoxes::SetNextAnswer(true);
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QVERIFY(during.done);
  QCOMPARE(SentPhones(*sim), (QStringList{"13800000001", "13800000002", "13800000003"}));

  // The second start was answered at once and ended; the question came once
  // the batch was over.
  QVERIFY(answeredDuringBatch);
  QTRY_COMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY(!askedDuringBatch);
  QTRY_VERIFY(secondStart.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  QVERIFY(secondStart.get());
  QTRY_COMPARE(BoxText(form, "mmoPhone"), QString("13900000009\n"));
  QCOMPARE(BoxText(form, "mmoResult"), QString());
}

void MainFrmBatchTest::stop_data() {
  QTest::addColumn<bool>("byEsc");
  QTest::newRow("停止") << false;
  QTest::newRow("Esc") << true;
}

// A gateway that holds every answer 2 s: five recipients would take 10 s;
// a stop during the first ends the batch with it.
void MainFrmBatchTest::stop() {
  QFETCH(bool, byEsc);
  const QStringList phones = Numbers(byEsc ? 200 : 100, 5);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  sim->Fault({{"path", "/sms/send"}, {"delayMs", 2000}, {"times", -1}});
  auto* stop = Child<QPushButton>(form, "btnStop");
  QVERIFY(stop->isHidden());

  QString stopCaption;
  auto* send = Child<QToolButton>(form, "btnSendSMS");
  bool sendEnabledDuring = true;
  // Pressed once the first send has reached the gateway (on a slow machine
  // the button shows before it does).
  WhenVisible press(
      stop,
      [&] {
        sendEnabledDuring = send->isEnabled();
        if (byEsc)
          QTest::keyClick(Child<QPlainTextEdit>(form, "mmoPhone"), Qt::Key_Escape);
        else
          QTest::mouseClick(stop, Qt::LeftButton);
        stopCaption = stop->text();
      },
      [&] { return !SentPhones(*sim).isEmpty(); });
  QTest::mouseClick(send, Qt::LeftButton);

  QVERIFY(press.done);
  QCOMPARE(stopCaption, QString("正在停止"));
  // 发送短信 is greyed while the batch runs, and usable again after it.
  QVERIFY(!sendEnabledDuring);
  QVERIFY(send->isEnabled());
  // The click returns when the batch ends: only the first reached the
  // gateway, the others were never tried.
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});
  QVERIFY(form.isVisible()); // Esc stopped the batch, not the window
  QVERIFY(stop->isHidden());

  // Every recipient accounted for: the sent one by its row and journal line,
  // each other by its result and journal line.
  const QStringList result = BoxText(form, "mmoResult").split('\n', Qt::SkipEmptyParts);
  QStringList expected;
  for (int k = 1; k < 5; ++k) expected << "发送失败:" + phones[k] + " 已停止";
  QCOMPARE(result.mid(0, result.size() - 1), expected);
  QCOMPARE(SummaryOf(BoxText(form, "mmoResult")), QString("完成: 成功 1, 拒绝 0, 失败 0, 已停止 4"));
  QStringList journal = JournalLines(*dir).mid(5);
  QStringList expectedJournal{"发送短信: (成功) " + phones[0]};
  for (int k = 1; k < 5; ++k) expectedJournal << "发送短信: (失败) 已停止 " + phones[k];
  QCOMPARE(journal, expectedJournal);
  const auto rows = SMSLogStore()->GetSMSLogs(1, 1e6, phones[0].toStdString());
  QVERIFY(rows);
  QCOMPARE(rows->size(), std::size_t(1));

  // The stopped ones can go again; 重发失败号码 puts exactly them back.
  auto* retry = Child<QPushButton>(form, "btnRetryFailed");
  QVERIFY(retry->isVisible());
  QTest::mouseClick(retry, Qt::LeftButton);
  QCOMPARE(form.PhoneText(), (phones.mid(1).join("\r\n") + "\r\n").toStdString());
  QVERIFY(retry->isHidden());
}

// A stopped batch replaced after a hand-off: each stopped phone gets its
// 已被新批次替换 line when the new batch is loaded, and only then; sending
// the new batch (which sets the stopped batch's record aside) names none
// of them again.
void MainFrmBatchTest::aStoppedBatchReplacedByAHandOffIsJournalledOnce() {
  const QStringList phones = Numbers(700, 3);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  sim->Fault({{"path", "/sms/send"}, {"delayMs", 1000}, {"times", -1}});
  auto* stop = Child<QPushButton>(form, "btnStop");
  WhenVisible press(
      stop, [&] { QTest::mouseClick(stop, Qt::LeftButton); }, [&] { return !SentPhones(*sim).isEmpty(); });
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QVERIFY(press.done);
  sim->ClearFaults();
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});

  LoadIntake({"13900000777"}, kContentB);
  TMessageBoxes::SetNextAnswer(true);
  form.HandleCopyData(LoadMsgCopyData());
  QTRY_COMPARE(BoxText(form, "mmoPhone"), QString("13900000777\n"));
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), (QStringList{phones[0], "13900000777"}));

  const QStringList journal = JournalLines(*dir);
  for (int k = 0; k < 3; ++k) QCOMPARE(journal.count("发送短信: (未发送) 已被新批次替换 " + phones[k]), k == 0 ? 0 : 1);
  const int loaded = journal.indexOf("准备发送:13900000777");
  QVERIFY(loaded > journal.lastIndexOf("发送短信: (未发送) 已被新批次替换 " + phones[2]));
  QVERIFY2(!BoxText(form, "mmoResult").contains("已被新批次替换"), qPrintable(BoxText(form, "mmoResult")));

  // Replaced again without a send in between: the batch that was never
  // sent is named in full, once more nothing twice.
  LoadIntake({"13900000778", "13900000779"}, kContentA);
  TMessageBoxes::SetNextAnswer(true);
  form.HandleCopyData(LoadMsgCopyData());
  QTRY_COMPARE(BoxText(form, "mmoPhone"), QString("13900000778\n13900000779\n"));
  LoadIntake({"13900000780"}, kContentB);
  TMessageBoxes::SetNextAnswer(true);
  form.HandleCopyData(LoadMsgCopyData());
  QTRY_COMPARE(BoxText(form, "mmoPhone"), QString("13900000780\n"));
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  const QStringList after = JournalLines(*dir);
  for (const QString& phone : {"13900000778", "13900000779"})
    QCOMPARE(after.count("发送短信: (未发送) 已被新批次替换 " + phone), 1);
}

// 300 recipients and a balance of 250: the last 50 are refused with
// "短信余额不足". After topping up, the retry reaches exactly those 50.
void MainFrmBatchTest::retryAfterTheBalanceRanOut() {
  TempDir seedDir;
  WriteAll(seedDir.File("seed.json"), R"({"account":{"amount":250}})");
  GatewaySim poor({"--seed", seedDir.File("seed.json")});
  test::UseGatewaySim(poor);
  const QStringList phones = Numbers(1000, 300);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* retry = Child<QPushButton>(form, "btnRetryFailed");
  QVERIFY(retry->isHidden());

  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QCOMPARE(SentPhones(poor), phones);
  const QString resultBox = BoxText(form, "mmoResult");
  QCOMPARE(SummaryOf(resultBox), QString("完成: 成功 250, 拒绝 50, 失败 0"));
  QVERIFY2(resultBox.contains("发送失败:" + phones[250] + " 短信余额不足"), qPrintable(resultBox.left(300)));
  QVERIFY(retry->isVisible());
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  QTest::mouseClick(retry, Qt::LeftButton);
  QCOMPARE(form.PhoneText(), (phones.mid(250).join("\r\n") + "\r\n").toStdString());
  QVERIFY(TMessageBoxes::Recorded().isEmpty()); // nothing uncertain to ask about

  // Topped up: the retry sends the 50, and nobody gets a message twice.
  WriteAll(seedDir.File("seed.json"), R"({"account":{"amount":1000}})");
  GatewaySim topped({"--seed", seedDir.File("seed.json")});
  test::UseGatewaySim(topped);
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QCOMPARE(SentPhones(topped), phones.mid(250));
  QCOMPARE(SummaryOf(BoxText(form, "mmoResult")), QString("完成: 成功 50, 拒绝 0, 失败 0"));
  QVERIFY(retry->isHidden());
}

void MainFrmBatchTest::retryOfUncertainRecipientsOnlyWhenConfirmed() {
  for (const bool confirm : {false, true}) {
    // Another batch each time: the first one's record is still open.
    const QStringList phones = Numbers(confirm ? 2100 : 2000, 4);
    LoadIntake(phones, kContentA);
    TMainForm form(QStringList{"plovex"});
    // The second answer is cut off, the third refused.
    sim->ClearFaults();
    sim->Fault({{"path", "/sms/send"}, {"times", 1}, {"delayMs", 1}});
    sim->Fault({{"path", "/sms/send"}, {"resetAfter", 16}, {"times", 1}});
    sim->Fault({{"path", "/sms/send"}, {"status", 400}, {"body", "null"}, {"times", 1}});
    QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
    const QString resultBox = BoxText(form, "mmoResult");
    QVERIFY2(resultBox.contains("可能已发送:" + phones[1] + " "), qPrintable(resultBox));
    QCOMPARE(SummaryOf(resultBox), QString("完成: 成功 2, 拒绝 1, 失败 0, 可能已发送 1"));

    TMessageBoxes::StopRecording();
    TMessageBoxes::StartRecording();
    TMessageBoxes::SetNextAnswer(confirm);
    QTest::mouseClick(Child<QPushButton>(form, "btnRetryFailed"), Qt::LeftButton);
    QCOMPARE(TMessageBoxes::Recorded().size(), 1);
    QVERIFY2(TMessageBoxes::Recorded()[0].contains("可能已经发出"), qPrintable(TMessageBoxes::Recorded()[0]));
    const QStringList expected = confirm ? QStringList{phones[1], phones[2]} : QStringList{phones[2]};
    QCOMPARE(form.PhoneText(), (expected.join("\r\n") + "\r\n").toStdString());
  }
}

void MainFrmBatchTest::retryAfterADroppedLinkSettlesFirst_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("closed") << "close";
  QTest::newRow("reset") << "reset";
  QTest::newRow("502") << "status=502";
  QTest::newRow("503") << "status=503";
  QTest::newRow("504") << "status=504";
}

// The gateway took the second send, then the link dropped or a proxy
// answered 5xx: that one is 可能已发送, and 重发失败号码 (the question
// answered yes) followed by 发送短信 finds it in the gateway's record
// instead of sending it again.
void MainFrmBatchTest::retryAfterADroppedLinkSettlesFirst() {
  QFETCH(QString, mode);
  static int round = 0;
  const QStringList phones = Numbers(8800 + 10 * round++, 4);
  LoadIntake(phones, kContentA);
  test::FaultProxy proxy(sim->Port(), {"/sms/send,2," + mode.toStdString()});
  SMSConfig().api.baseUri = proxy.BaseUrl();
  TMainForm form(QStringList{"plovex"});
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  const QString resultBox = BoxText(form, "mmoResult");
  QVERIFY2(resultBox.contains("可能已发送:" + phones[1] + " "), qPrintable(resultBox));
  QVERIFY2(!resultBox.contains("发送失败:"), qPrintable(resultBox));
  QCOMPARE(SummaryOf(resultBox), QString("完成: 成功 3, 拒绝 0, 失败 0, 可能已发送 1"));
  QCOMPARE(SentPhones(*sim), phones);
  const QStringList journal = JournalLines(*dir);
  QVERIFY2(std::none_of(journal.begin(), journal.end(),
                        [&](const QString& line) { return line.contains("(失败)") && line.contains(phones[1]); }),
           qPrintable(journal.join('\n')));
  QVERIFY(QFile::exists(dir->File(kProgressFileName).c_str()));

  TMessageBoxes::SetNextAnswer(true);
  QTest::mouseClick(Child<QPushButton>(form, "btnRetryFailed"), Qt::LeftButton);
  QCOMPARE(form.PhoneText(), (phones[1] + "\r\n").toStdString());
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), phones); // nobody twice
  QVERIFY2(JournalLines(*dir).contains("发送短信: (网关记录核实, 已发送) " + phones[1]),
           qPrintable(JournalLines(*dir).join('\n')));
  QCOMPARE(SummaryOf(BoxText(form, "mmoResult")), QString("完成: 成功 1, 拒绝 0, 失败 0"));
}

// 发送短信 pressed again on the batch that just went out, or after one more
// phone was typed in, would reach those already served a second time: the
// duplicate guard names them, skipping them is the default, sending anyway
// is a choice of its own, and 取消 sends nothing.
void MainFrmBatchTest::theSameBatchAgainAsksFirst() {
  const QStringList phones = Numbers(3000, 2);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  auto* send = Child<QToolButton>(form, "btnSendSMS");
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), phones);
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  QTest::mouseClick(send, Qt::LeftButton); // closed with Esc: 取消
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  const QString guard = TMessageBoxes::Recorded()[0];
  QVERIFY2(guard.contains("以下 2 个号码在24小时内已成功发送过相同内容") && guard.contains(phones[0]) &&
               guard.contains(phones[1]),
           qPrintable(guard));
  QCOMPARE(SentPhones(*sim), phones);

  // One more phone typed in, Enter on the question: only the new one goes out.
  Child<QPlainTextEdit>(form, "mmoPhone")->setPlainText(phones.join('\n') + "\n13900003009");
  TMessageBoxes::SetNextAnswer(true);
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), phones + QStringList{"13900003009"});
  QCOMPARE(SummaryOf(BoxText(form, "mmoResult")), QString("完成: 成功 1, 拒绝 0, 失败 0, 跳过已发送 2"));

  // 仍然发送: everyone again, on purpose.
  TMessageBoxes::SetNextChoices({1});
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SentPhones(*sim).size(), 6);

  // Another message for the same people is another batch: no question.
  const int asked = TMessageBoxes::Recorded().size();
  form.SetMessageText(kContentB);
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().size(), asked);
  QCOMPARE(SentPhones(*sim).size(), 9);
}

void MainFrmBatchTest::theGuardSeesOtherDoorsAndRepeatedListings_data() {
  QTest::addColumn<bool>("byAuto");   // plovex auto sent the first two from another folder
  QTest::addColumn<bool>("twice");    // the first phone is listed twice
  QTest::addColumn<int>("choice");    // 0 跳过这些号码 (the default), 1 仍然发送
  QTest::addColumn<QString>("asked"); // "": no question
  QTest::addColumn<int>("sent");
  QTest::newRow("auto elsewhere, skipped") << true << false << 0 << "以下 2 个号码在24小时内已成功发送过相同内容" << 1;
  QTest::newRow("auto elsewhere, sent anyway")
      << true << false << 1 << "以下 2 个号码在24小时内已成功发送过相同内容" << 3;
  QTest::newRow("listed twice, skipped") << false << true << 0 << "以下 1 个号码在本批次中列出了不止一次" << 3;
  QTest::newRow("listed twice, sent anyway") << false << true << 1 << "以下 1 个号码在本批次中列出了不止一次" << 4;
  QTest::newRow("both, skipped") << true << true << 0 << "以下 2 个号码在24小时内已成功发送过相同内容" << 1;
  QTest::newRow("neither") << false << false << 0 << "" << 3;
}

// The question reads the program folder's memory, which every door writes
// whatever its current folder (this window's sms.db3 has no row of those
// sends); a phone listed twice is asked about like one sent before.
void MainFrmBatchTest::theGuardSeesOtherDoorsAndRepeatedListings() {
  QFETCH(bool, byAuto);
  QFETCH(bool, twice);
  QFETCH(int, choice);
  QFETCH(QString, asked);
  QFETCH(int, sent);
  static int batch = 0;
  const QStringList phones = Numbers(7000 + 10 * batch++, 3);
  QStringList listed = phones;
  if (twice) listed << phones[0];
  LoadIntake(listed, kContentA);
  if (byAuto) {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    TSentMemory memory(SentMemoryPath(), now);
    for (int k = 0; k < 2; ++k) memory.Record(MessageKey(kContentA), phones[k].toStdString(), now - 60000);
  }
  TMainForm form(QStringList{"plovex"});
  TMessageBoxes::SetNextChoices({choice});
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  const QStringList questions = TMessageBoxes::Recorded();
  if (asked.isEmpty()) {
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join('|')));
  } else {
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].contains(asked) && questions[0].contains(phones[0]), qPrintable(questions[0]));
    QVERIFY2(questions[0].contains("再发他们会收到两条相同的短信"), qPrintable(questions[0]));
  }
  QCOMPARE(SentPhones(*sim).size(), sent);
}

// The store refuses the rows (its table taken away by another program): the
// gateway took the first message, so it is not called 失败 and never goes
// back; the batch stops there, and the box says why and what to do.
void MainFrmBatchTest::sentButNotRecordedIsNeverCalledFailed() {
  TempDir own;
  OpenSMSLogStore(own.File("sms.db3"));
  sqlite3* other = nullptr;
  QCOMPARE(sqlite3_open(own.File("sms.db3").c_str(), &other), SQLITE_OK);
  QCOMPARE(sqlite3_exec(other, "ALTER TABLE SMSLog RENAME TO Elsewhere", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  const QStringList phones = Numbers(4000, 2);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  OpenSMSLogStore(storeDir->File("sms.db3"));

  QCOMPARE(SentPhones(*sim), phones.mid(0, 1));
  const QString resultBox = BoxText(form, "mmoResult");
  QVERIFY2(!resultBox.contains("发送失败:" + phones[0]), qPrintable(resultBox));
  QCOMPARE(resultBox.count("已发送未记录:"), 1);
  QVERIFY2(resultBox.contains("发送失败:" + phones[1] + " 已停止"), qPrintable(resultBox));
  QVERIFY2(resultBox.contains("发送记录无法写入sms.db3") && resultBox.contains("请腾出磁盘空间"),
           qPrintable(resultBox));
  QCOMPARE(SummaryOf(resultBox), QString("完成: 成功 0, 拒绝 0, 失败 0, 已发送未记录 1, 已停止 1"));
  const QStringList journal = JournalLines(*dir).mid(2);
  QCOMPARE(journal.size(), 3);
  // The status says why the store refused (not prepared, or not written).
  QVERIFY2(journal[0].startsWith("发送短信: (已发送, 未记录) 发送记录写入sms.db3失败(") &&
               journal[0].endsWith(") " + phones[0]),
           qPrintable(journal[0]));
  QCOMPARE(journal[1], "发送短信: (失败) 已停止 " + phones[1]);
  QVERIFY2(journal[2].startsWith("发送短信: 发送记录无法写入sms.db3"), qPrintable(journal[2]));
}

// A batch cut short (stopped here; killed in the end-to-end tests) is shown
// as such when the window opens on it again, and 发送短信 asks: 是 (the
// default) sends only what never went out, 否 sends nothing, and everyone
// again takes two answers.
void MainFrmBatchTest::interruptedBatchIsTakenUpAfterAQuestion() {
  const QStringList phones = Numbers(5000, 4);
  LoadIntake(phones, kContentA);
  StopAfterTheFirstSend();
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});

  TMainForm form(QStringList{"plovex"});
  QVERIFY2(BoxText(form, "mmoResult").contains("本批次上次发送时中断") &&
               BoxText(form, "mmoResult").contains("已完成 1, 待核实 0, 未发送 3"),
           qPrintable(BoxText(form, "mmoResult")));
  auto* send = Child<QToolButton>(form, "btnSendSMS");

  TMessageBoxes::SetNextChoices({1}); // 否
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY2(TMessageBoxes::Recorded()[0].contains("只发送未完成的号码?"), qPrintable(TMessageBoxes::Recorded()[0]));
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});

  TMessageBoxes::SetNextAnswer(true); // Enter: 是
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), phones);
  QVERIFY2(BoxText(form, "mmoResult").contains("续发: 本次发送 3, 上次已完成 1"),
           qPrintable(BoxText(form, "mmoResult")));
  QVERIFY(!QFile::exists(QString::fromStdString(dir->File("sms.progress"))));
}

// 全部重新发送 is confirmed for those the stopped run completed; the repeat
// guard then names only who had the message otherwise (here from another
// door), not them a second time.
void MainFrmBatchTest::everyoneAgainIsConfirmedOnce() {
  const QStringList phones = Numbers(5100, 4);
  LoadIntake(phones, kContentA);
  StopAfterTheFirstSend();
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});
  {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    TSentMemory memory(SentMemoryPath(), now);
    memory.Record(MessageKey(kContentA), phones[3].toStdString(), now - 60000);
  }

  TMainForm form(QStringList{"plovex"});
  const int before = TMessageBoxes::Recorded().size();
  TMessageBoxes::SetNextChoices({2, 0}); // 全部重新发送…, then 跳过这些号码
  TMessageBoxes::SetNextAnswer(true);    // 确定全部重新发送
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  const QStringList asked = TMessageBoxes::Recorded().mid(before);
  QCOMPARE(asked.size(), 3);
  QVERIFY2(asked[1].contains("上次已完成的1个号码会再收到一条短信"), qPrintable(asked[1]));
  QVERIFY2(asked[2].contains("以下 1 个号码在24小时内已成功发送过相同内容") && asked[2].contains(phones[3]) &&
               !asked[2].contains(phones[0]),
           qPrintable(asked[2]));
  QCOMPARE(SentPhones(*sim), (QStringList{phones[0], phones[0], phones[1], phones[2]}));
}

// Closing the window during a batch asks; Yes stops the batch as 停止 does
// (every recipient not sent keeps its trace) and then closes.
void MainFrmBatchTest::closingDuringABatchAsksAndStopsFirst() {
  const QStringList phones = Numbers(6000, 4);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  sim->Fault({{"path", "/sms/send"}, {"delayMs", 300}, {"times", -1}});
  auto* stop = Child<QPushButton>(form, "btnStop");
  WhenVisible closeIt(stop, [&] {
    TMessageBoxes::SetNextAnswer(true);
    form.close();
  });
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  sim->ClearFaults();
  QTRY_VERIFY(!form.isVisible());
  QVERIFY2(TMessageBoxes::Recorded().join('|').contains("是否停止发送并关闭窗口"),
           qPrintable(TMessageBoxes::Recorded().join('|')));
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});
  const QString journal = JournalLines(*dir).join('\n');
  for (int k = 1; k < 4; ++k) QVERIFY2(journal.contains("已停止 " + phones[k]), qPrintable(journal));
}

// 发送短信 on an empty phone box used to do nothing at all, and then, without
// an account, to speak of the account alone: the empty box comes first.
void MainFrmBatchTest::emptyBatchSaysSo() {
  TMainForm form(QStringList{"plovex"});
  form.SetMessageText(kContentA);
  const int before = TMessageBoxes::Recorded().size();
  auto* send = Child<QToolButton>(form, "btnSendSMS");
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().mid(before), QStringList{"没有收件人: 手机号框是空的"});
  SMSConfig().account.username.clear();
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().mid(before + 1),
           QStringList{"没有收件人: 手机号框是空的\n另外短信账号未配置, 请在「账号设置」中填写"});
  // Nothing was tried: no failed batch in the journal.
  QVERIFY(!JournalLines(*dir).join('\n').contains("短信账号未配置"));
  // With a number in the box the account is what is missing.
  form.AppendPhoneLine("13800000001");
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().mid(before + 2), QStringList{"短信账号未配置"});
  QVERIFY(SentPhones(*sim).isEmpty());
}

// SMS_01 with amount 10 and balance 90 is 30 characters besides the name.
void MainFrmBatchTest::previewCountsCharactersAndMessages_data() {
  QTest::addColumn<int>("nameLength");
  QTest::addColumn<int>("characters");
  QTest::addColumn<int>("messages");
  QTest::newRow("short") << 2 << 32 << 1;
  QTest::newRow("70, still one") << 40 << 70 << 1;
  QTest::newRow("71, two of 67") << 41 << 71 << 2;
  QTest::newRow("135, three") << 105 << 135 << 3;
}

void MainFrmBatchTest::previewCountsCharactersAndMessages() {
  QFETCH(int, nameLength);
  QFETCH(int, characters);
  QFETCH(int, messages);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QString content = QString(R"({"sms_template_code":"SMS_01","name":"%1","amount":"10","balance":"90"})")
                              .arg(QString(nameLength, QChar(0x5F20))); // 张: characters, not bytes
  form.SetMessageText(content.toStdString());
  auto* count = Child<QLabel>(form, "lblPreviewCount");
  QVERIFY(count->isHidden());

  QTest::mouseClick(Child<QToolButton>(form, "btnTestSMS"), Qt::LeftButton);
  QVERIFY2(BoxText(form, "mmoResult").contains("尊敬的张"), qPrintable(BoxText(form, "mmoResult")));
  QVERIFY(count->isVisible());
  QCOMPARE(count->text(), QString("字数: %1 (不含签名), 每个号码 %2 条短信").arg(characters).arg(messages));
  // Another text: that count no longer holds.
  Child<QPlainTextEdit>(form, "mmoMessage")->insertPlainText("x");
  QVERIFY(count->isHidden());
}

// The retry question says what happened to the uncertain ones: a 200 whose
// body could not be read is an answer, not none. Only uncertain ones open:
// 重发失败号码 still shows, and asks.
void MainFrmBatchTest::uncertainRetrySaysWhatHappened_data() {
  QTest::addColumn<int>("first");
  QTest::addColumn<QStringList>("faults"); // "null": 200 null; "cut": the answer cut off
  QTest::addColumn<QString>("says");
  QTest::newRow("answered null") << 7000 << QStringList{"null"} << "有1个号码收到了网关的应答, 但应答无法识别";
  QTest::newRow("no answer") << 7100 << QStringList{"cut"} << "有1个号码没有收到网关的应答";
  QTest::newRow("both") << 7200 << QStringList{"cut", "null"}
                        << "有2个号码不能确定结果 (1个没有收到网关的应答, 1个收到的应答无法识别)";
}

void MainFrmBatchTest::uncertainRetrySaysWhatHappened() {
  QFETCH(int, first);
  QFETCH(QStringList, faults);
  QFETCH(QString, says);
  const QStringList phones = Numbers(first, faults.size() + 1);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  for (const QString& fault : faults)
    if (fault == "null")
      sim->Fault({{"path", "/sms/send"}, {"status", 200}, {"body", "null"}, {"times", 1}});
    else
      sim->Fault({{"path", "/sms/send"}, {"resetAfter", 16}, {"times", 1}});
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  QCOMPARE(SummaryOf(BoxText(form, "mmoResult")),
           QString("完成: 成功 1, 拒绝 0, 失败 0, 可能已发送 %1").arg(faults.size()));

  auto* retry = Child<QPushButton>(form, "btnRetryFailed");
  QVERIFY(retry->isVisible());
  TMessageBoxes::SetNextAnswer(true);
  QTest::mouseClick(retry, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  const QString question = TMessageBoxes::Recorded()[0];
  QVERIFY2(question.startsWith(says) && question.contains("短信可能已经发出"), qPrintable(question));
  QCOMPARE(form.PhoneText(), (phones.mid(0, faults.size()).join("\r\n") + "\r\n").toStdString());
}

// Every recipient ended uncertain: 发送短信 again asks before anything goes
// out, and 否 sends nothing (the gateway's record has no second request).
void MainFrmBatchTest::sendingAgainAfterOnlyUncertainOutcomesAsks() {
  const QStringList phones = Numbers(8000, 2);
  LoadIntake(phones, kContentA);
  TMainForm form(QStringList{"plovex"});
  sim->Fault({{"path", "/sms/send"}, {"status", 200}, {"body", "null"}, {"times", 2}});
  auto* send = Child<QToolButton>(form, "btnSendSMS");
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SummaryOf(BoxText(form, "mmoResult")), QString("完成: 成功 0, 拒绝 0, 失败 0, 可能已发送 2"));
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  TMessageBoxes::SetNextChoices({1}); // 否
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY2(TMessageBoxes::Recorded()[0].contains("待核实 2"), qPrintable(TMessageBoxes::Recorded()[0]));
  QCOMPARE(SentPhones(*sim), phones);
}

// A wrong password: one request, the rest 已停止 and nothing looks sent;
// with the account put right the interrupted batch is taken up, and each
// recipient, the refused one too, gets the message once.
void MainFrmBatchTest::refusedAccountStopsTheBatchAndKeepsTheRest() {
  const QStringList phones = Numbers(9000, 3);
  LoadIntake(phones, kContentA);
  test::UseGatewaySim(*sim, "demo", "wrong");
  TMainForm form(QStringList{"plovex"});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  auto* send = Child<QToolButton>(form, "btnSendSMS");
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]});
  const QString resultBox = BoxText(form, "mmoResult");
  QCOMPARE(SummaryOf(resultBox), QString("完成: 成功 0, 拒绝 1, 失败 0, 已停止 2"));
  QVERIFY2(resultBox.contains("发送失败:" + phones[2] + " 已停止\n网关拒绝了短信账号(用户名或密码错误)"),
           qPrintable(resultBox));
  QVERIFY(!resultBox.contains("成功:") && !resultBox.contains("已发送"));
  QVERIFY(Child<QPushButton>(form, "btnRetryFailed")->isVisible());
  QVERIFY(TMessageBoxes::Recorded().isEmpty());

  test::UseGatewaySim(*sim);
  TMessageBoxes::SetNextAnswer(true); // 是: only what is not done
  QTest::mouseClick(send, Qt::LeftButton);
  QCOMPARE(TMessageBoxes::Recorded().size(), 1);
  QVERIFY2(TMessageBoxes::Recorded()[0].contains("未发送 3"), qPrintable(TMessageBoxes::Recorded()[0]));
  QCOMPARE(SentPhones(*sim), QStringList{phones[0]} + phones);
  QVERIFY2(BoxText(form, "mmoResult").contains("完成: 成功 3, 拒绝 0, 失败 0, 用时"),
           qPrintable(BoxText(form, "mmoResult")));
}

QTEST_MAIN(MainFrmBatchTest)
#include "MainFrmBatchTest.moc"
