// How folders are named and ordered in the mail screen.
import type { FolderDTO } from '../../lib/api/types';
import type { IconName } from '../../components/ui/icons';
import { t } from '../../lib/i18n/i18n.svelte';

export const kRoleOrder: readonly string[] = ['inbox', 'drafts', 'sent', 'archive', 'junk', 'trash', 'normal'];

export function roleIcon(role: string): IconName {
  switch (role) {
    case 'inbox':
    case 'sent':
    case 'drafts':
    case 'trash':
    case 'junk':
    case 'archive':
      return role;
    default:
      return 'folder';
  }
}

/** Role folders by their role in the user's language; the others by their own name. */
export function folderLabel(folder: Pick<FolderDTO, 'folderType' | 'name'>): string {
  return folder.folderType !== 'normal' ? t(`folders.${folder.folderType}`) : folder.name;
}
