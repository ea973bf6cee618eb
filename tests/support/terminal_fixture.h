#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "app/Tz483_uart.h"
#include "serial/serial_port.h"
#include "terminal/slot_controls.h"
#include "terminal/traffic_log.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"

namespace test_support {

// The real window beside a pseudo-terminal linked as COM3, whose other end plays the device.
// The poll timer is stopped so that a test drives the poller tick by tick.
class TerminalWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        config.LinkPort(3, device.path());
        form.Timer1->setEnabled(false);
    }

    // Opens the port named as the user would: the name in the port box, then the open button.
    void Open(const QString& name) {
        form.ComboBox1->setText(name);
        form.Button1Click();
    }

    // Waits until the device's bytes are queued at the terminal's end.
    void WaitQueued(std::uint32_t count) {
        QElapsedTimer waited;
        waited.start();
        while (form.port().InputQueueCount() < count && waited.elapsed() < 5000) QTest::qWait(1);
        ASSERT_GE(form.port().InputQueueCount(), count);
    }

    void DeviceSends(const std::string& bytes) {
        device.Write(bytes);
        WaitQueued(static_cast<std::uint32_t>(bytes.size()));
    }

    // The ticks, then what the window shows after them.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) form.Timer1Timer();
        form.Memo->CommitPending();
    }

    QString Log() const {
        form.Memo->CommitPending();
        return form.Memo->toPlainText();
    }

    testbed::ScratchConfig config;
    testbed::PtyDevice device;
    TForm1 form;
};

// The same with the port open on COM3.
class TerminalFixture : public TerminalWindow {
  protected:
    void SetUp() override {
        TerminalWindow::SetUp();
        Open(QStringLiteral("COM3"));
        ASSERT_TRUE(form.port().IsOpen());
    }
};

}  // namespace test_support
