#pragma once

#include <QString>
#include <QStringList>

namespace tessaly::store {
struct Finding;
struct WriteResult;
}  // namespace tessaly::store

// The window's words for a device that was pulled out during an operation, and for what the
// store's repair mends once it is back.
namespace tessaly::app {

// What is known of the images after a transfer of `image` ended because its device went:
// `storedBefore` are the images this run stored whole before it. A transfer that wrote anything
// is never called "not stored": what the device recorded of it decides whether the repair
// completes or undoes it.
QStringList TransferKnown(const store::WriteResult& result, const QString& image,
                          const QStringList& storedBefore);

// What is known after a transfer run whose device went once its last image was stored: the
// images it stored whole.
QStringList StoredBeforeRemoval(const QStringList& stored);

// What the repair does with one thing an interrupted run left, for a person.
QString RepairText(const store::Finding& finding);

}  // namespace tessaly::app
