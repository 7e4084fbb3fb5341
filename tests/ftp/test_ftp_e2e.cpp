#include <QtTest>
class TestFtpE2e : public QObject
{
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestFtpE2e)
#include "test_ftp_e2e.moc"
