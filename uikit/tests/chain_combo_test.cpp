// The chain chooser refilled on drop-down keeps the chain chosen and says when the choice had to change.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QWidget>

#include "chain_combo.h"
#include "fake_chains.h"

namespace {

TEST(ChainCombo, RefreshKeepsTheChosenChainAndSignalsAFallback)
{
    const _MgrFuncTable mgr = fakeChainTable();
    gFakeChains = {{4, "Flat field"}, {7, "Flat"}};
    CComboBoxFilterChains combo(&mgr);
    combo.fillChains();
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemData(0).toInt(), 0);
    // Index 0 is the "None" entry with id 0, so index 2 is the second chain. The two names share a
    // prefix, and the refresh must still return to "Flat" with id 7.
    combo.setCurrentIndex(2);
    QSignalSpy changed(&combo, &CComboBoxFilterChains::chainChanged);

    combo.refresh();
    EXPECT_EQ(combo.currentText(), "Flat");
    EXPECT_EQ(combo.selectedChainId(), 7);
    // A refresh that keeps the same chain emits nothing.
    EXPECT_EQ(changed.count(), 0);

    // Once chain 7 is gone, the chooser falls back to "None" and signals once with id 0.
    gFakeChains = {{4, "Flat field"}};
    combo.refresh();
    EXPECT_EQ(combo.currentText(), "None");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
}

} // namespace

namespace {

// Two windows offer the chains; the editor removes the chain one of them has chosen and fires its event.
TEST(ChainCombo, FollowsTheEditorsEventAndFallsBackToNoneWithAMessage)
{
    const _MgrFuncTable mgr = fakeChainTableWithEvent();
    gFakeChains = {{4, "Flat field"}, {7, "StatsSave"}};
    clearFakeRecords();
    {
        QWidget control;
        control.setWindowTitle("Tarvik Control 0");
        auto* chosen = new CComboBoxFilterChains(&mgr, &control);
        QWidget preview;
        auto* other = new CComboBoxFilterChains(&mgr, &preview);
        // Both choosers share one subscription to the editor's event.
        ASSERT_EQ(fakeSubscribers().size(), 1u) << "one subscription for the module, not one per chooser";
        chosen->fillChains();
        other->fillChains();
        chosen->setCurrentIndex(2);
        QSignalSpy changed(chosen, &CComboBoxFilterChains::chainChanged);

        gFakeChains = {{4, "Flat field"}, {7, "StatsSave"}, {9, "New"}};
        // Calls the subscriber as the editor would, with id 9. processEvents runs the handling
        // that the event queues before the checks.
        fakeSubscribers().front()(9);
        QCoreApplication::processEvents();
        EXPECT_EQ(other->count(), 4) << "a new chain is offered without opening the list";
        EXPECT_EQ(chosen->selectedChainId(), 7);
        EXPECT_EQ(changed.count(), 0);

        gFakeChains = {{4, "Flat field"}, {9, "New"}};
        fakeSubscribers().front()(7);
        QCoreApplication::processEvents();
        EXPECT_EQ(chosen->currentText(), "None");
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toInt(), 0) << "the window learns that no chain is chosen";
        // The message starts with the title of the window that holds the chooser.
        EXPECT_EQ(ombrel_test::FakeMgr::get().logLines(),
                  std::vector<std::string>{"Tarvik Control 0: The filter chain StatsSave no longer exists; \"None\" is "
                                           "chosen instead."});
        EXPECT_EQ(other->currentText(), "None") << "a chooser on None stays there without a message";
    }
    // Leaving the scope destroys both windows together with their child choosers.
    EXPECT_TRUE(fakeSubscribers().empty()) << "the last chooser unsubscribes";

    // With the event switched off, construction subscribes to nothing. It is switched back on so
    // later tests start with it available.
    setFakeChainEvent(false); // the editor is not loaded: no subscription is tried
    CComboBoxFilterChains alone(&mgr);
    EXPECT_TRUE(fakeSubscribers().empty());
    setFakeChainEvent(true);
}

} // namespace
