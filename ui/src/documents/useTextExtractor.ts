// The page's text extractor, drawing page images with the web view's canvas.
import { textExtractor, type TextExtractor } from "./extraction";
import { browserPageImageKit } from "./pageImages";
import { useApi } from "../shell/ApiContext";

export function useTextExtractor(): TextExtractor {
  return textExtractor(useApi(), () => browserPageImageKit);
}
