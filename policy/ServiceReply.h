#pragma once
// The service's answer to "user_get.php": the first div's text, fields split at "|".

#include <QString>
#include <optional>

struct ServiceReply
{
    QString title;      // field 0
    QString link;       // field 1, the document's id on Baidu Wenku
    QString wealth;     // field 3, price in wealth points
    double downId = 0;  // field 6, the request's id

    // A request only when there are at least seven fields and field 6 is a number;
    // anything else (no request pending, a cut or garbled page) shows nothing new.
    static std::optional<ServiceReply> parse(const QString &firstDivText);

    // What Wk_name shows: title and price as plain one-line text (see TextForms::ShownText).
    QString caption() const;

    // Whether the link can name a document page: letters, digits, "_" and "-" only, as
    // the document site's ids are. Anything else is never made into an address to show
    // or open.
    bool hasDocumentId() const { return IsDocumentId(link); }
    static bool IsDocumentId(const QString &link);
};
