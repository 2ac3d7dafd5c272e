// The main window's one-day bounds: an interrupted batch is offered for
// taking up only while its record is younger than a day, and the duplicate
// guard names whoever had the message within the last 24 hours, not before.

#include "app/MainFrm.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "GuiTestSupport.h"
#include "Platform/CodePage.h"
#include "Platform/DateTime.h"
#include "Shell/Batch.h"
#include "Shell/Progress.h"
#include "Shell/SentMemory.h"
#include "TestSupport.h"
#include "widgets/MessageBoxes.h"

#include <QDateTime>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace plovex;
using plovex::test::BoxText;
using plovex::test::Child;
using plovex::test::GatewaySim;
using plovex::test::SentPhones;
using plovex::test::TempDir;

namespace {

constexpr char kContent[] = R"({"sms_template_code":"SMS_01","name":"赵六","amount":"3","balance":"97"})";
constexpr int64_t kHourMs = 3600LL * 1000;

QStringList Numbers(int first, int count) {
  QStringList phones;
  for (int k = 0; k < count; ++k) phones << QString::number(13900000000LL + first + k);
  return phones;
}

std::vector<std::string> Std(const QStringList& phones) {
  std::vector<std::string> list;
  for (const QString& phone : phones) list.push_back(phone.toStdString());
  return list;
}

} // namespace

class MainFrmDayTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void interruptedRecordIsOfferedForADay_data();
  void interruptedRecordIsOfferedForADay();
  void duplicateGuardLooksBackADay_data();
  void duplicateGuardLooksBackADay();

private:
  void LoadIntake(const QStringList& phones) const;

  std::unique_ptr<GatewaySim> sim;
  std::unique_ptr<TempDir> storeDir;
  std::unique_ptr<TempDir> dir;
};

void MainFrmDayTest::initTestCase() {
  test::InstallQuietPlatformWarnings();
  sim = std::make_unique<GatewaySim>();
  storeDir = std::make_unique<TempDir>();
  OpenSMSLogStore(storeDir->File("sms.db3"));
}

void MainFrmDayTest::cleanupTestCase() {
  CloseSMSLogStore();
  sim.reset();
}

void MainFrmDayTest::init() {
  dir = test::BeginWindowTest(*sim);
  test::UseGatewaySim(*sim);
}

void MainFrmDayTest::cleanup() { test::EndWindowTest(dir); }

void MainFrmDayTest::LoadIntake(const QStringList& phones) const {
  test::WriteAll(dir->File("sms.txt"),
                 Utf8ToLegacy((phones.join("\r\n") + "\r\n发送内容\r\n" + QString::fromUtf8(kContent)).toStdString()));
}

void MainFrmDayTest::interruptedRecordIsOfferedForADay_data() {
  QTest::addColumn<int>("hoursAgo");
  QTest::addColumn<bool>("offered");
  QTest::newRow("23 hours old") << 23 << true;
  QTest::newRow("25 hours old") << 25 << false;
}

// A run that sent the first of four and was cut short, some hours ago. A
// young record is announced when the window opens and 发送短信 asks to take
// it up; an old one is neither: the host may send the same text to the same
// list again the next day, and everyone gets it.
void MainFrmDayTest::interruptedRecordIsOfferedForADay() {
  QFETCH(int, hoursAgo);
  QFETCH(bool, offered);
  static int batch = 0;
  const QStringList phones = Numbers(8000 + 10 * batch++, 4);
  LoadIntake(phones);
  const std::vector<std::string> list = Std(phones);
  const int64_t started = QDateTime::currentMSecsSinceEpoch() - hoursAgo * kHourMs;
  {
    TProgressLog log(dir->File(kProgressFileName), BatchKey(kContent, list), list, TProgressRecovery{}, started,
                     MessageKey(kContent));
    log.Mark(0, 3, started);
    log.Begin(0, list[0], started);
    log.Outcome(0, list[0], TProgressState::Accepted, started + 500);
    log.Close(false);
  }

  TMainForm form(QStringList{"plovex"});
  const QString shown = BoxText(form, "mmoResult");
  QCOMPARE(shown.contains("本批次上次发送时中断"), offered);
  if (offered) QVERIFY2(shown.contains("已完成 1, 待核实 0, 未发送 3"), qPrintable(shown));

  TMessageBoxes::SetNextAnswer(true); // 是: only what never went out
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  const QStringList asked = TMessageBoxes::Recorded();
  QCOMPARE(asked.join('|').contains("只发送未完成的号码?"), offered);
  QCOMPARE(SentPhones(*sim), offered ? phones.mid(1) : phones);
}

void MainFrmDayTest::duplicateGuardLooksBackADay_data() {
  QTest::addColumn<bool>("inStore"); // the earlier send is a row of sms.db3, else a note of the program folder
  QTest::newRow("program folder's memory") << false;
  QTest::newRow("sms.db3") << true;
}

// One phone had this message 23 hours ago, another 25 hours ago: the
// question names the first only, and skipping (the default) leaves out only
// the first.
void MainFrmDayTest::duplicateGuardLooksBackADay() {
  QFETCH(bool, inStore);
  static int batch = 0;
  const QStringList phones = Numbers(8500 + 10 * batch++, 3);
  LoadIntake(phones);
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  const int hoursAgo[] = {23, 25};
  for (int k = 0; k < 2; ++k) {
    const int64_t at = now - hoursAgo[k] * kHourMs;
    if (inStore) {
      auto row = std::make_unique<TSQLSMSLog>();
      row->phone = phones[k].toStdString();
      row->content = kContent;
      row->datetime = NowLocal() - double(now - at) / kMsPerDay;
      row->state = "OK";
      row->msg = "正常:{}";
      QCOMPARE(SMSLogStore()->AddSendSMSMessage(std::move(row)), kStoreWritten);
    } else {
      TSentMemory memory(SentMemoryPath(), now);
      memory.Record(MessageKey(kContent), phones[k].toStdString(), at);
    }
  }

  TMainForm form(QStringList{"plovex"});
  TMessageBoxes::SetNextChoices({0}); // 跳过这些号码
  QTest::mouseClick(Child<QToolButton>(form, "btnSendSMS"), Qt::LeftButton);
  const QStringList asked = TMessageBoxes::Recorded();
  QCOMPARE(asked.size(), 1);
  QVERIFY2(asked[0].contains("以下 1 个号码在24小时内已成功发送过相同内容") && asked[0].contains(phones[0]),
           qPrintable(asked[0]));
  QVERIFY2(!asked[0].contains(phones[1]), qPrintable(asked[0]));
  QCOMPARE(SentPhones(*sim), phones.mid(1));
}

QTEST_MAIN(MainFrmDayTest)
#include "MainFrmDayTest.moc"
