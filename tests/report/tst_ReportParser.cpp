// The report parser through the receive path, on the board without widgets:
// captions, colours, the level context and the error box's text.
#include "MemoryBoardExpectation.h"
#include "ReceivePath.h"

#include <QTest>

namespace
{
// The monitor's working strings, console store and board, without a window;
// the boxes it would open are kept as their texts.
struct MemoryMonitor : ParseErrorSink {
    // The first four members are declared before path because members are built in declaration
    // order and path's initializer is handed them. Moving path up would pass it objects not yet
    // constructed.
    QString serialLine, lastLevel;
    LineStore console;
    MemoryStatusBoard board;
    QStringList boxes;
    ReceivePath path{serialLine, lastLevel, console, board, *this, NumberFormat{}};
    // Texts are appended in the order the errors arrive, so the errors column of a row also checks
    // their order.
    void showParseError(const ParseError &error) override { boxes.append(error.text()); }
};
} // namespace

class tst_ReportParser : public QObject
{
    Q_OBJECT
private slots:
    void shouldUpdateBoard_data();
    void shouldUpdateBoard();
};

// Each row gives the lines to feed in order, then the fields expected afterwards as
// name=caption|colour joined by semicolons, the level digit remembered at the end, and the error
// box texts. A row need not name each field its lines change.
void tst_ReportParser::shouldUpdateBoard_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("lastLevel");
    QTest::addColumn<QStringList>("errors");
    const QString CRLF = QStringLiteral("\r\n");

    // White is the colour before any report, as the emptyLine row shows, while a reported off is
    // gray. OFF|white here therefore means that a keyword in the very first column was ignored.
    QTest::newRow("allFanAtColumn1") << QStringList{"All Fan on"} << "LblAllFan=OFF|white"
                                     << "" << QStringList{};
    QTest::newRow("allFanAfterBlank") << QStringList{" All Fan on"} << "LblAllFan=ON|lime"
                                      << "" << QStringList{};
    // The first occurrence sits in column 1 and is ignored; the second is not looked at, so the
    // lamp keeps its starting white.
    QTest::newRow("allFanOnlyFirstOccurrenceCounts")
        << QStringList{"All Fan on, All Fan on"} << "LblAllFan=OFF|white"
        << "" << QStringList{};
    QTest::newRow("allFanOff") << QStringList{" All Fan on", "x All Fan off"}
                               << "LblAllFan=OFF|gray"
                               << "" << QStringList{};
    // Both keywords are in one line, and the result is the off state whichever comes first. The
    // spelling "begain" is what the parser matches, so correcting it here would break the row.
    QTest::newRow("harvestOnAndOffOffWins")
        << QStringList{" Harvest begain Harvest stop"} << "LblHarvesting=OFF|gray"
        << "" << QStringList{};
    QTest::newRow("harvestOn") << QStringList{"> Harvest begain"} << "LblHarvesting=ON|lime"
                               << "" << QStringList{};
    // Readings arrive in tenths: 235 is shown as 23.5 and 650 as 65.
    QTest::newRow("environment") << QStringList{"Evm_temp:235 Humidity: 650"}
                                 << "LblEvmTemp=23.5|white;LblEvmHumidity=65|white"
                                 << "" << QStringList{};
    // The temperature takes up three characters, here "95" and a blank. This reading tolerates the
    // trailing blank and gives 9.5, unlike the temperature of a level, which fails on it.
    QTest::newRow("environmentTrailingBlankReads")
        << QStringList{"Evm_temp:95  Humidity: 650"} << "LblEvmTemp=9.5|white"
        << "" << QStringList{};
    // With only the nine-character keyword, the number is an empty text and fails to convert. The
    // box shows the whole line, then the text being read (empty here), then the reason.
    QTest::newRow("environmentNineChars")
        << QStringList{"Evm_temp:"} << "LblEvmTemp=0.00|white;LblEvmHumidity=0.00|white"
        << "" << QStringList{"Evm_temp:" + CRLF + CRLF + "'' is not a valid floating point value"};
    // The temperature is written before the humidity is converted, so 23.5 stays on the board
    // although the second number fails.
    QTest::newRow("environmentHumidityFailsAfterTemperature")
        << QStringList{"Evm_temp:235 Humidity: 6,5"}
        << "LblEvmTemp=23.5|white;LblEvmHumidity=0.00|white"
        << ""
        << QStringList{"Evm_temp:235 Humidity: 6,5" + CRLF + "6,5" + CRLF +
                       "'6,5' is not a valid floating point value"};
    QTest::newRow("mainBoard") << QStringList{"Get_Main_NTC_temp:412"} << "LblMainTemp=41.2|white"
                               << "" << QStringList{};
    // The main board value is read as floating point, so an exponent is accepted: 1e2 is 100
    // tenths, shown as 10.
    QTest::newRow("mainBoardExponent")
        << QStringList{"Get_Main_NTC_temp:1e2"} << "LblMainTemp=10|white"
        << "" << QStringList{};
    // Eight leading blanks take the place of "LEVEL3: ", so the values start in the same column on
    // both kinds of line and go to the level remembered from the header.
    QTest::newRow("climateOnContinuation")
        << QStringList{"LEVEL3", "        temp:220 humi: 500 Fan on"}
        << "LblTemp3=22|lime;LblHumidity3=50|lime;LblFan3=ON|lime"
        << "3" << QStringList{};
    QTest::newRow("climateOnHeaderOutsideBands")
        << QStringList{"LEVEL3: temp:300 humi: 750 Fan off"}
        << "LblTemp3=30|red;LblHumidity3=75|red;LblFan3=OFF|gray"
        << "3" << QStringList{};
    // The edges lie between neighbouring readings: 219 is red where 220 is lime, and 749 is lime
    // where 750 is red. No fan text follows, so the fan keeps its initial dash.
    QTest::newRow("bandEdgesBelow") << QStringList{"LEVEL1: temp:219 humi: 749"}
                                    << "LblTemp1=21.9|red;LblHumidity1=74.9|lime;LblFan1=-|white"
                                    << "1" << QStringList{};
    // Level readings are integers that may be hexadecimal after $ or x, with a sign in front: $FA
    // is 250, shown as 25, and -x1 is -1, shown as -0.1.
    QTest::newRow("hexAndSigns") << QStringList{"LEVEL2: temp:$FA humi: -x1"}
                                 << "LblTemp2=25|lime;LblHumidity2=-0.1|red"
                                 << "2" << QStringList{};
    QTest::newRow("heaterOnAndTemperature")
        << QStringList{"LEVEL2: Back_Heat_On", "        Get_Back_NTC_temp:305"}
        << "LblBackHeat2=ON|lime;LblBackTemp2=30.5|red"
        << "2" << QStringList{};
    // Unlike the bare Evm_temp: line, a heater keyword without a number is passed over: the field
    // keeps 0.00 and no box appears.
    QTest::newRow("heaterTemperatureTooShortIsSkipped")
        << QStringList{"LEVEL2: Get_Back_NTC_temp:"} << "LblBackTemp2=0.00|white"
        << "2" << QStringList{};
    QTest::newRow("heaterLastRun") << QStringList{"LEVEL4: Back_Heat_Time:12:30 ago"}
                                   << "LblBackHeatTime4=last run 12:30 ago|white"
                                   << "4" << QStringList{};
    // The text after the keyword is copied without conversion, so an empty remainder is no error
    // and leaves the caption ending in a blank.
    QTest::newRow("heaterLastRunKeywordOnly")
        << QStringList{"LEVEL4", "        Back_Heat_Time:"} << "LblBackHeatTime4=last run |white"
        << "4" << QStringList{};
    // The environment line in between does not reset the remembered level, so the heater state
    // still lands on level 5.
    QTest::newRow("continuationFollowsLatestHeaderAcrossOtherLines")
        << QStringList{"LEVEL5", "Evm_temp:235 Humidity: 650", "        Back_Heat_Off"}
        << "LblBackHeat5=OFF|gray;LblEvmTemp=23.5|white"
        << "5" << QStringList{};
    // Temperature, humidity and fan are handled in that order. The failing 5x0 stops the line, so
    // 25 is already shown but the fan is never reached. Level 5 shows 25 in white, where level 1
    // shows it in lime.
    QTest::newRow("humidityFailsAfterTemperatureWritten")
        << QStringList{"LEVEL5: temp:250 humi: 5x0 Fan on"}
        << "LblTemp5=25|white;LblHumidity5=0.00|white;LblFan5=-|white"
        << "5"
        << QStringList{"LEVEL5: temp:250 humi: 5x0 Fan on" + CRLF + "temp:250 humi: 5x0 Fan on" +
                       CRLF + "'5x0' is not a valid integer value"};
    QTest::newRow("levelTemperatureTrailingBlankFails")
        << QStringList{"LEVEL1: temp:95  humi: 600"} << "LblTemp1=0.00|white"
        << "1"
        << QStringList{"LEVEL1: temp:95  humi: 600" + CRLF + "temp:95  humi: 600" + CRLF +
                       "'95 ' is not a valid integer value"};
    // With no header seen yet the remembered level is empty, and the continuation is dropped
    // without an error.
    QTest::newRow("continuationBeforeAnyHeader")
        << QStringList{"        temp:250 humi: 600 Fan on"} << "LblTemp1=0.00|white;LblFan1=-|white"
        << "" << QStringList{};
    // A bare LEVEL replaces the remembered 3 with an empty level, so the continuation after it
    // must not reach level 3.
    QTest::newRow("fiveCharHeaderEmptiesLevel")
        << QStringList{"LEVEL3", "LEVEL", "        temp:250 humi: 600"} << "LblTemp3=0.00|white"
        << "" << QStringList{};
    // The digit is remembered before the field is looked up, so lastLevel is 7 even though the
    // lookup of LblBackHeat7 fails. Without a keyword, as in the next row, no field is looked up
    // and no box appears.
    QTest::newRow("unknownLevelWithKeyword")
        << QStringList{"LEVEL7: Back_Heat_On"} << "LblBackHeat1=-|white"
        << "7"
        << QStringList{"LEVEL7: Back_Heat_On" + CRLF + "Back_Heat_On" + CRLF +
                       "No status field named 'LblBackHeat7'"};
    QTest::newRow("unknownLevelWithoutKeyword") << QStringList{"LEVEL7: nothing here"} << ""
                                                << "7" << QStringList{};
    QTest::newRow("fanOnOutsideClimateLine") << QStringList{"LEVEL1: Fan on"} << "LblFan1=-|white"
                                             << "1" << QStringList{};
    // "All Fan on" also contains "Fan on", so one text switches both the common lamp and the
    // level's own fan.
    QTest::newRow("climateWithAllFanOn")
        << QStringList{"LEVEL1: temp:250 humi: 600 All Fan on"}
        << "LblAllFan=ON|lime;LblFan1=ON|lime;LblTemp1=25|lime;LblHumidity1=60|lime"
        << "1" << QStringList{};
    QTest::newRow("lowerCaseLevelIsNoHeader")
        << QStringList{"level3: temp:250 humi: 600"} << "LblTemp3=0.00|white"
        << "" << QStringList{};
    QTest::newRow("emptyLine") << QStringList{""} << "LblAllFan=OFF|white"
                               << "" << QStringList{};
    QTest::newRow("markupShownAsText")
        << QStringList{"LEVEL1: Back_Heat_Time:<b>x</b><img src='/etc/passwd'>"}
        << "LblBackHeatTime1=last run <b>x</b><img src='/etc/passwd'>|white"
        << "1" << QStringList{};
}

void tst_ReportParser::shouldUpdateBoard()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, board);
    QFETCH(QString, lastLevel);
    QFETCH(QStringList, errors);

    // Each row starts from a new monitor, so neither a level nor a colour carries over from the
    // row before.
    MemoryMonitor monitor;
    for (const QString &line : lines)
        monitor.path.parseLine(line);
    verifyBoard(monitor.board, board);
    QCOMPARE(monitor.lastLevel, lastLevel);
    QCOMPARE(monitor.boxes, errors);

    // The same lines as received text: the same board, each line stored once.
    MemoryMonitor received;
    // A carriage return ends each line, including the last, which gets its own here. The emptyLine
    // row thus becomes a single carriage return and still has to count as one stored line.
    received.path.receive(lines.join(u'\r') + u'\r');
    verifyBoard(received.board, board);
    QCOMPARE(received.lastLevel, lastLevel);
    QCOMPARE(received.boxes, errors);
    QCOMPARE(received.console.size(), lines.size());
}

QTEST_GUILESS_MAIN(tst_ReportParser)
#include "tst_ReportParser.moc"
