import type { LocaleTexts } from './en';

export const ja: LocaleTexts = {
  common: {
    presets: 'プリセット',
    factory: 'ファクトリー',
    user: 'ユーザー',
    load: '読み込む',
    update: '上書き保存',
    rename: '名前を変更',
    delete: '削除',
    save: '保存',
    cancel: 'キャンセル',
    close: '閉じる',
    saveCurrent: '現在の設定を保存…',
    saveTitle: '現在の設定を保存',
    renameTitle: 'プリセット名の変更',
    deleteTitle: 'プリセットの削除',
    presetName: 'プリセット名',
    presetActions: 'プリセットの操作',
    closePresets: 'プリセットを閉じる',
    previousPreset: '前のプリセット',
    nextPreset: '次のプリセット',
    settings: '設定',
    about: '{product} について',
    openSourceLicenses: 'オープンソースライセンス',
    licensesLoadError: 'ライセンスを読み込めませんでした。',
    notANumber: '数値を入力してください。',
    back: '戻る',
    userGuide: 'ユーザーガイド',
    language: '言語',
    hoverHelp: 'ホバーヘルプ',
    system: 'システム',
    off: 'オフ',
    on: 'オン',
    loading: '読み込み中…',
    help: 'ヘルプ: {label}',
    openUserGuide: 'ユーザーガイドで詳しく見る ↗',
  },
  hints: {
    number: 'クリック: 値を入力',
    input: '• Enter: 確定\n• Escape: キャンセル',
    select: '{label}\nリストから選択',
    option: 'クリック: {label} を選択',
    presets: 'クリック: プリセットブラウザーを開く / 閉じる',
    presetItem: '• クリック: 詳細を表示\n• ダブルクリック: 読み込む',
    load: '選択したプリセットを読み込む',
    update: '現在の設定で上書き',
    rename: 'このプリセットの名前を変更',
    delete: '削除の確認を開く',
    save: '現在の設定を新しいプリセットとして保存',
    settings: 'クリック: 設定を開く / 閉じる',
  },
  device: {
    cancel: 'キャンセル',
    frameRate: 'フレームレート',
    phaseMode: '位相モード',
    oversampling: 'オーバーサンプリング',
    strictCeiling: 'Strict Ceiling',
    linearPhase: 'リニアフェイズ',
    minimumPhase: 'ミニマムフェイズ',
    off: 'オフ',
    custom: 'カスタム',
    loading: '読み込み中…',
    technicalDetails: '技術的な詳細',
    resizeWindow: 'プラグインウィンドウのサイズを変更',
  },
  errors: {
    initialize: 'プラグインを初期化できませんでした。',
    internal: '内部エラーが発生しました。',
    settings: '設定を変更できませんでした。',
    load: 'プリセットを読み込めませんでした。',
    save: 'プリセットを保存できませんでした。',
    rename: 'プリセットの名前を変更できませんでした。',
    delete: 'プリセットを削除できませんでした。',
    refresh: 'プリセット情報を更新できませんでした。',
    reset: 'メーターの値をリセットできませんでした。',
    guide: 'ユーザーガイドを開けませんでした。',
  },
  connection: {
    lost: 'プラグインとの接続が切れました',
    lostBody: 'ここでの変更はプラグインに届きません。ページを再読み込みすると再接続します。',
    refused: '別のブラウザーがすでにこのプラグインに接続しています。',
    refusedBody: 'そのブラウザーでエディターを閉じてから、このページを再読み込みしてください。',
    reload: '再読み込み',
  },
  consent: {
    title: '品質向上にご協力ください。',
    body: '匿名の診断データとクラッシュ / 内部エラーのレポートを Orlenby に送信してもよろしいですか？',
    privacy: 'オーディオ、音楽データ、個人情報は一切送信しません。',
    settings: 'この設定は後から設定パネルで変更できます。',
    allow: '許可する',
    deny: '送信しない',
    settingTitle: '匿名の診断データ',
    settingHelp:
      '匿名の診断データとクラッシュ / 内部エラーのレポートを Orlenby に送信します。オーディオ、音楽データ、個人情報は送信されません。',
  },
  support: {
    title: 'サポートファイル',
    generate: '作成',
    confirmTitle: 'サポートファイルの作成',
    confirmBody:
      'Vantrel Pro がサポート用の zip を作成し、そのフォルダーを開きます。Orlenby に問題を報告する際は、サポートメールに添付してください。',
    includedTitle: '含まれるもの',
    includedItems: [
      '最近の Vantrel Pro ログファイル',
      '対応する DAW、プラグインホスト、スキャナーの最近のクラッシュおよびハングのレポート（存在する場合。OS のレポートにはファイルパスやプロセス情報が含まれることがあります）',
    ],
    excludedTitle: '含まれないもの',
    excludedItems: ['オーディオ、音楽、プロジェクトのデータ'],
    cancel: 'キャンセル',
    confirmGenerate: '作成',
    generating: '作成中',
    help: '問題を報告する際は、サポートファイル（Vantrel Pro Support.zip）をメールに添付してください。\nファイルは自動ではアップロードされません。送信前に内容を確認できます。',
  },
  controlHelp: {
    hardClip:
      'ハードクリップ: 出力のシーリングで波形のピークを切り取ります。\n赤の GR は実際のハードクリップによるリダクションを示します。',
    softClip:
      'ソフトクリップ: 波形を徐々に曲げて、ピークをより滑らかに抑えます。\n黄色の GR はソフトクリップによるリダクションを示します。',
    clean:
      'クリーン: Clean Below より下の信号はクリッパーを変化なしで通過します。\nInflate がオフなら、1x またはリニアフェイズのオーバーサンプリングで信号はビット単位で同一のままです。',
    gr: 'GR = ゲインリダクション: クリッピングで取り除かれたレベル（dB）。\n• 黄色: ソフトクリップ\n• 赤: ハードクリップ\n数値は再生開始またはリセット以降の最大値です。',
    peak: 'ピーク: 瞬間的な信号レベルの最大値。\n数値は再生開始またはリセット以降の最大値です。',
    input: 'IN: Input Gain を通る前の、ホストからの信号のレベル。',
    output: 'OUT: 処理と Output Gain の後の最終レベル。\nモニター試聴（Bypass / Delta）は含まれません。',
    momentary: 'モーメンタリー: 直近 0.4 秒間のラウドネス。',
    shortTerm: 'ショートターム: 直近 3 秒間のラウドネス。',
    integrated:
      'インテグレーテッド: 現在の再生のラウドネス（静かな部分はゲートで除外）。\n再生開始時にリセットされます。',
    inputGain: 'クリッピング前のレベル。上げるとクリッパーを強くドライブします。',
    outputGain: 'クリッピングとミックスの後の最終出力レベル。',
    ceiling:
      'クリッパーの出力シーリング。低いほどピークを強く抑えます。後段の処理で最終出力がこれを超えることがあります。',
    cleanBelow:
      'このレベルを超えるとクリッピングが始まり、これより低いレベルはクリッパーを変化なしで通過します。低く設定するほどソフトクリップの範囲が広がります。',
    clipBoundsLink:
      'リンク: Ceiling と Clean Below の間隔を保ったまま一緒に動かします。\nドラッグ中に Alt / Option を押すと一時的に切り替わります。\nどちらかが範囲の端に達すると両方のハンドルが止まります。個別に調整するにはリンクを解除してください。Soft Clip がオフでもリンクは有効です。',
    clipBoundsGap:
      'ギャップ: Ceiling と Clean Below の差（dB）。\nソフトクリップ範囲の幅です。\n値を入力すると Ceiling はそのままで Clean Below が動きます。',
    inflate: 'ピークを変えずに、クリッピング後の信号を持ち上げます。\n倍音を加えながら密度と RMS レベルを高めます。',
    dryWet: '原音と処理音のブレンド。\n• 0%: 原音\n• 100%: 処理音',
    curveShape:
      'ソフトクリップのカーブの形。0 が既定値です。\n• TIGHT: ピーク付近だけで曲がり、ハードクリップに近い\n• ROUND: 早めに曲がり始め、より多くのレベルを抑える',
    softClipEnable:
      'ソフトクリップのオン / オフを切り替えます。\nオフ: 出力シーリングでのハードクリップ。Clean Below と Curve Shape は効きません。',
  },
  operationHints: {
    autoEnable: '量を変えると Inflate が自動でオンになります。',
    knob: '• 上下にドラッグまたはスクロール: 調整\n• Shift / Ctrl / Cmd + ドラッグまたはスクロール: 微調整\n• ダブルクリックまたは Alt / Option + クリック: 既定値に戻す',
    gainAutoAdjust: '• 右クリックまたは … ボタン: 測定レベルに合わせる',
    slider:
      '• トラックをクリック: 値を設定\n• ドラッグまたはスクロール: 調整\n• Shift / Ctrl / Cmd + ドラッグまたはスクロール: 微調整\n• ダブルクリックまたは Alt / Option + クリック: 既定値に戻す',
    handle:
      '• 上下にドラッグまたはスクロール: 調整\n• 値をクリック: 入力\n• Shift / Ctrl / Cmd + ドラッグまたはスクロール: 微調整\n• 値の外をダブルクリックまたは Alt / Option + クリック: 既定値に戻す\n• Alt / Option + ドラッグまたはスクロール: リンクを一時的に切り替え',
    toggle: '{label}\nクリック: オン / オフ',
  },
  gainMatch: {
    inputPeakHeading: '入力ピークを合わせる',
    outputPeakHeading: '出力ピークを合わせる',
    outputLoudnessHeading: '出力ラウドネスを合わせる',
    matchInput: '入力に合わせる',
    referenceSuffix: '（リファレンス）',
    menuButton: '測定レベルに合わせる',
  },
  loudnessReference: {
    heading: 'ラウドネスリファレンス',
    custom: 'カスタム…',
    hidden: '非表示',
    apply: '適用',
    range: (min: string, max: string) => `${min} から ${max} までの数値を入力してください。`,
  },
  meterScales: {
    dbfs: 'ピーク / RMS (dBFS)',
    lufs: 'ラウドネス (LUFS)',
  },
  singles: {
    loudnessMatchHelp:
      'バイパスのレベルを処理後の信号のラウドネスに合わせ、A/B 比較で音量差による偏りをなくします。\n値はバイパス時にかかる補正ゲインです。',
    bypassHelp:
      '原音を聴いて比較します。\nLoudness Match がオンなら、原音は処理後の信号と同じラウドネスで再生されます。',
    deltaHelp: 'クリッピングによる変化だけを聴きます。Inflate と Strict Ceiling は含まれません。',
    dockExpand: 'Soft Clip を展開',
    dockCollapse: 'Soft Clip を折りたたむ',
    presetValuePreview: 'プリセットの値のプレビューです。適用するにはプリセットを読み込んでください。',
    presetFileSetAside: (path: string): string =>
      `プリセットファイルを読み込めなかったため、${path} として保管しました。プリセットはそのファイルにあり、新しいプリセットは新しいファイルに保存されます。`,
    deleteConfirmation: (name: string): string =>
      `「${name}」を削除しますか？元に戻せません。現在のサウンドはそのまま残ります。`,
    recommendation: (peak: number, from: number, to: number): [string, string] => [
      `入力ピーク ${peak} dBFS`,
      `目標 GR ${from} ～ ${to} dB`,
    ],
    hoverHelpHelp:
      'コントロールにマウスを重ねたときに、説明と操作方法を表示します。このコンピューターに保存され、音には影響しません。',
    frameRateHelp:
      '波形とメーターのアニメーションの目標を選びます。30 fps は CPU 負荷が低く、60 fps はより滑らかです。実際のレートはディスプレイのリフレッシュレートに従います。このコンピューターに保存され、音には影響しません。',
    oversamplingHelp:
      'クリッピングのエイリアシングを減らすオーバーサンプリング倍率を設定します（44.1 / 48 kHz、ADAA オンを想定）。\n• 16x: 一般的な用途とマスタリングの標準。エイリアシングはすでに可聴レベルを十分に下回るため、32x と 64x は聴感上の差が小さいまま CPU 負荷が増えます。\n• 4x: 多数のトラックで CPU 負荷を減らしたいときに。マスタリングや高域の強いクリッピングでは 16x を使ってください。\n• 1x: 録音やライブでオーバーサンプリングのレイテンシーをなくしたいとき、または CPU 負荷を最小にしたいときに。',
    adaaHelp:
      'エイリアシングを減らすよう、クリッピングの計算方法を変えます。ADAA はオンのままをおすすめします。\n\n例外として、1x ではひずみの質感がわずかに変わります。エイリアシングが増えても元のシャープなクリッパーの質感が好みなら、オフにしてください。',
    strictCeilingHelp:
      'クリッピング後に Ceiling をわずかに超えるピークの扱いを決めます。\n• Limiter: ピークを単体で確実に Ceiling 未満に保ちたいときの標準。ひずみやエイリアシングを加えずに滑らかに抑えます（レイテンシー 0.5 ms）。\n• Hard Clip: 追加のレイテンシーなしで鋭いアタックを残したいときに。強いクリッピングではエイリアシングが増え、硬い音になります。\n• Off: Vantrel Pro の後段にリミッターがある場合や、厳密なシーリングが不要なトラックにおすすめです。',
    phaseModeHelp:
      '一般的な作業にはリニアフェイズを使ってください。位相を保ち、クリップされない音は変化しません。\nミニマムフェイズはレイテンシーがごくわずかで、高域に多少の位相回転が生じます。録音やライブなど、レイテンシーをできるだけ低くしたいときに使います。',
    resetPeakHint: 'クリックで Peak と RMS の最大値をリセット',
    resetMaximumHint: 'クリックで最大値をリセット',
    resetIntegratedHint: 'クリックで入力と出力の Integrated をリセット',
    noGatedAudio: 'ゲートを通過したオーディオがありません',
    meterDisplayButton: '入力と出力のメーター表示',
    latencyNotice:
      'レイテンシーが変わりました。レイテンシー補正が更新されない場合は、再生を止めてから再開してください。',
  },
};
