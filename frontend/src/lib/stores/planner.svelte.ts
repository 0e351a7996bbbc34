// Boards of the planner; the planner module adds the open board, cards and filters.
import { call } from '../api/client';
import type { BoardDTO } from '../api/types';
import { browserStorage, readItem, writeItem } from './storage';
import { track, type LoadState } from './load-state';

export const kLastBoardKey = 'planner_lastBoardId';

export class PlannerStore {
  boards = $state.raw<BoardDTO[]>([]);
  state = $state<LoadState>('idle');
  lastBoardId = $state<number | null>(null);
  private readonly storage = browserStorage();

  constructor() {
    const stored = Number(readItem(this.storage, kLastBoardKey));
    this.lastBoardId = Number.isSafeInteger(stored) && stored > 0 ? stored : null;
  }

  async load(): Promise<void> {
    await track(
      () => call('ListBoards'),
      (state, list) => {
        this.state = state;
        if (list !== undefined) this.boards = list ?? [];
      },
    );
  }

  rememberBoard(boardId: number): void {
    this.lastBoardId = boardId;
    writeItem(this.storage, kLastBoardKey, String(boardId));
  }
}

export const planner = new PlannerStore();
