// The program's text keys as the fake service sorts and matches with them: NFC, white space, full
// lower case and leading articles, compared by UTF-8 bytes, never by a locale.
export const WHITE_SPACE = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
export const whiteSpaceRuns = new RegExp(`[${WHITE_SPACE}]+`, 'gu');
export const whiteSpaceEnds = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'gu');
export const trimWhiteSpace = (text) => text.replace(whiteSpaceEnds, '');
export const foldKey = (text) => trimWhiteSpace(text.normalize('NFC').replace(whiteSpaceRuns, ' ')).toLowerCase();
export const ARTICLES = ['the ', 'el ', 'la ', 'los ', 'las ', 'le ', 'les ', 'a ', 'an '];
export function withoutArticle(text) {
  const trimmed = trimWhiteSpace(text);
  const lowered = trimmed.toLowerCase();
  const article = ARTICLES.find((prefix) => trimmed.length > prefix.length && lowered.startsWith(prefix));
  return article ? trimWhiteSpace(trimmed.slice(article.length)) : trimmed;
}
export const textOf = (value) => (typeof value === 'string' ? value : '');
export const integerOr = (value, otherwise) => (Number.isInteger(value) ? value : otherwise);
export const AFTER_EVERY_TEXT = '\u{10FFFF}';

