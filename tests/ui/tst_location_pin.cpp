// Pinning a location through the picker against a real connection: the
// stand-in Xray core runs as a child process, its balancer takes the
// override, and the picker shows the pin the controller reads back.

#include "tst_connection_support.h"
#include "ui_support.h"

#include "core/preferences.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/widgets/location_list.h"

using namespace tovra;
using namespace tovra::test;

class TstLocationPin : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProbeServer> m_probe;
    std::unique_ptr<FourServers> m_servers;

    ChangeLocationDialog *open(UiWindow &ui)
    {
        ChangeLocationDialog::show(ui.window->rootScreen(), ui.states);
        if (!QTest::qWaitFor([&] { return ui.nav().depth() == 2; }))
            return nullptr;
        return qobject_cast<ChangeLocationDialog *>(ui.top());
    }

    static int rowOf(const LocationList *list, const VlessStaticPtr &e)
    {
        for (int r = 0; r < list->rows()->rowCount(); ++r) {
            if (list->rows()->entryAt(r) == e)
                return r;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        enterUiInstallationDir();
        m_probe = std::make_unique<ProbeServer>(204);
        windowSettings().probeUrl = m_probe->url();
        m_servers = std::make_unique<FourServers>();
        m_servers->servers.setProbeUrl(m_probe->url());
    }

    void pinReopenAndBackToAutomatic()
    {
        UiWindow ui;
        ConnectionProvider &c = ui.states.connection();
        const VlessStaticPtr amsterdam = makeEntry(QStringLiteral("Amsterdam"), m_servers->fast);
        const VlessStaticPtr berlin = makeEntry(QStringLiteral("Berlin"), m_servers->slow);
        const VpnKeyPtr key = makeKey(QStringLiteral("Pin key"), {amsterdam, berlin});
        c.changeConnectMode(ConnectMode::proxy);
        c.connect(key);
        QTRY_COMPARE_WITH_TIMEOUT(c.state(), ConnectionProviderState::connect, 15000);

        // Nothing pinned: the automatic row is active.
        ChangeLocationDialog *d = open(ui);
        QVERIFY(d);
        LocationList *list = d->list();
        QVERIFY(list->rows()->isActive(0));

        // Choosing Berlin pins the balancer and closes the picker.
        const int berlinRow = rowOf(list, berlin);
        QVERIFY(berlinRow > 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->rows()->index(berlinRow)).center());
        QTRY_COMPARE(ui.nav().depth(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(key->currentVlessStatic == berlin, 20000);
        QCOMPARE(ui.states.preferences().getString(QStringLiteral("lastTag")), std::optional(berlin->tag));

        // Reopened: Berlin active and focused, the automatic row not.
        d = open(ui);
        QVERIFY(d);
        list = d->list();
        const int row = rowOf(list, berlin);
        QVERIFY(list->rows()->isActive(row));
        QVERIFY(!list->rows()->isActive(0));
        QTRY_COMPARE(list->focusedRow(), row);

        // The automatic row unpins it after the next balancer read.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->rows()->index(0)).center());
        QTRY_COMPARE(ui.nav().depth(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(key->currentVlessStatic == nullptr, 20000);
        QCOMPARE(ui.states.preferences().getString(QStringLiteral("lastTag")), std::optional(QString()));
        d = open(ui);
        QVERIFY(d);
        QVERIFY(d->list()->rows()->isActive(0));
        QVERIFY(!d->list()->rows()->isActive(rowOf(d->list(), berlin)));

        ui.nav().pop();
        c.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(c.state(), ConnectionProviderState::disconnect, 20000);
    }

    void cleanupTestCase() { QTRY_VERIFY_WITH_TIMEOUT(runningCoresOfThisProcess().isEmpty(), 20000); }
};

TOVRA_TEST_GUI_MAIN(TstLocationPin)
#include "tst_location_pin.moc"
