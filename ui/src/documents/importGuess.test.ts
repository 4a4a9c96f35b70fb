import { describe, expect, it } from "vitest";
import { fileNameOf, guessDocumentCategory, guessDocumentDate, sourceType, suggestionFromText, titleFromFileName } from "./importGuess";

const NOW = new Date(2026, 11, 14);

describe("the date written on a document", () => {
  it.each([
    ["a numeric date, month first", "Date of exam: 03/07/2021", "2021-03-07"],
    ["month-day-year with hyphens", "seen 3-7-2021 at clinic", "2021-03-07"],
    ["a month name in full", "Decided: December 5, 2019", "2019-12-05"],
    ["an abbreviation with a full stop", "Dated Sept. 5, 2019", "2019-09-05"],
    ["any case, no comma", "JAN 02 2020", "2020-01-02"],
    ["an ISO date", "Printed 2024-10-02 by VBMS", "2024-10-02"],
    ["a day before the month name is not a named date", "5 September 2019", null],
    ["a word that only starts like a month is not one", "Decided 5, 2019", null],
    ["nor is a month name inside a word", "Remay 5, 2019", null],
    ["February 30 is no day", "February 30, 2020", null],
    ["nor is 02/31", "02/31/2020", null],
    ["a leap day is", "02/29/2020", "2020-02-29"],
    ["but not in a common year", "2019-02-29", null],
    ["years before 1940 are refused", "June 6, 1939", null],
    ["so are years after next year", "01/01/2028", null],
    ["next year is allowed", "01/01/2027", "2027-01-01"],
    ["digits glued to letters are no date", "ref A03/07/2021", null],
  ])("%s", (_, text, want) => expect(guessDocumentDate(text, NOW)).toBe(want));

  it("tries the forms in order: a named date beats an earlier numeric one", () => {
    expect(guessDocumentDate("01/02/2003 and later March 4, 2005", NOW)).toBe("2005-03-04");
  });

  it("an impossible first numeric date rules the numeric form out, the ISO form is still tried", () => {
    expect(guessDocumentDate("13/45/2020 then 03/07/2021", NOW)).toBeNull();
    expect(guessDocumentDate("13/45/2020 then 03/07/2021 and 2022-08-09", NOW)).toBe("2022-08-09");
  });

  it("an invalid named date falls through to the numeric form", () => {
    expect(guessDocumentDate("Feb 30, 2020 ... 04/05/2020", NOW)).toBe("2020-04-05");
  });

  it("looks only at the first 1500 characters", () => {
    const pad = "x ".repeat(750);
    expect(guessDocumentDate(`${pad}03/07/2021`, NOW)).toBeNull();
    expect(guessDocumentDate(`${pad.slice(20)}03/07/2021`, NOW)).toBe("2021-03-07");
  });
});

describe("the category a document reads as", () => {
  it.each([
    ["CERTIFICATE OF RELEASE OR DISCHARGE FROM ACTIVE DUTY", "DD-214 / Separation Docs"],
    ["copy of my dd214", "DD-214 / Separation Docs"],
    ["Rating Decision", "VA Decision Letters"],
    ["Knee and Leg Disability Benefits Questionnaire", "Nexus Letters / DBQs"],
    ["a nexus opinion and a rating decision", "VA Decision Letters"],
    ["Lay statement of J. Doe", "Buddy/Lay Statements"],
    ["VA Form 21-4138 Statement in Support of Claim", "Personal Statements"],
    ["Lab results", null],
  ])("%s", (text, want) => expect(guessDocumentCategory(text)).toBe(want));

  it("counts a phrase anywhere in the text, past the date window too", () => {
    const text = `${"x ".repeat(2000)} nexus`;
    expect(suggestionFromText(text, NOW)).toEqual({ docDate: null, category: "Nexus Letters / DBQs" });
  });

  it("gives no suggestion when nothing was found", () => {
    expect(suggestionFromText("nothing to see", NOW)).toBeNull();
  });
});

describe("file names", () => {
  it.each([
    ["/home/v/Scans/DD214.PDF", "DD214.PDF", "DD214", "application/pdf"],
    ["C:\\scans\\knee.Jpeg", "knee.Jpeg", "knee", "image/jpeg"],
    ["/tmp/page.tif", "page.tif", "page", "image/tiff"],
    ["/tmp/photo.heic", "photo.heic", "photo", null],
    ["/tmp/.profile", ".profile", ".profile", null],
    ["/tmp/archive.tar.gz", "archive.tar.gz", "archive.tar", null],
    ["/tmp/README", "README", "README", null],
    // A name that is not text arrives escaped, and reads with U+FFFD.
    ["file:///scans/caf%E9.PDF", "caf\uFFFD.PDF", "caf\uFFFD", "application/pdf"],
    ["file:///scans/%E9t%E9%20scan.png", "\uFFFDt\uFFFD scan.png", "\uFFFDt\uFFFD scan", "image/png"],
  ])("%s", (path, name, title, type) => {
    expect(fileNameOf(path)).toBe(name);
    expect(titleFromFileName(name)).toBe(title);
    expect(sourceType(path)).toBe(type);
  });
});
