// Senders whose remote images the user chose to always load. A display preference of this
// browser view, like the theme: kept in local storage, never sent anywhere.
import { browserStorage, readItem, writeItem, type KeyValueStorage } from '../stores/storage';

export const kTrustedSendersKey = 'nimbramail:mail:image-senders';

export class TrustedSenders {
  private readonly storage: KeyValueStorage;

  constructor(storage: KeyValueStorage = browserStorage()) {
    this.storage = storage;
  }

  private read(): string[] {
    try {
      const parsed: unknown = JSON.parse(readItem(this.storage, kTrustedSendersKey) ?? '[]');
      return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
    } catch {
      return [];
    }
  }

  has(address: string): boolean {
    const a = address.trim().toLowerCase();
    return a !== '' && this.read().includes(a);
  }

  add(address: string): void {
    const a = address.trim().toLowerCase();
    if (a === '' || this.has(a)) return;
    writeItem(this.storage, kTrustedSendersKey, JSON.stringify([...this.read(), a]));
  }
}
